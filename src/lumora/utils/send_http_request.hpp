#pragma once
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "lumora/utils/keycloak_exception.hpp"
#include "platform/event_loop/awaitable.hpp"
#include "platform/http/request.hpp"
#include "platform/http/wait.hpp"

namespace lumora::utils {

// A form (fields in order) or a raw body.
using RequestData = std::variant<platform::http::FormFields, std::string>;

// Parsed JSON when the answer's content type is "application/json", else the body as text.
using ResponseBody = std::variant<nlohmann::json, std::string>;

struct HttpRequestArgs {
    std::string endpoint_url;
    std::string method = "GET";
    // At most one of `data` and `json`.
    std::optional<RequestData> data;
    std::optional<nlohmann::json> json;
    std::map<std::string, std::string> headers;
    bool verify_ssl = true;
    std::optional<std::string> certificate;
    // First wait between attempts; it doubles after each (0.5 s, 1 s, 2 s, 4 s).
    platform::http::Seconds first_retry_wait{0.5};
};

// Five attempts in all: an answer of status 500 or above and a failure to connect are repeated. Throws
// KeycloakException for a final status of 400 or above, and "Failed to connect to {method} {url}" (with
// the cause nested) when no connection could be made. Uses its own TLS context and connections.
boost::asio::awaitable<ResponseBody> send_http_request(HttpRequestArgs args);

}  // namespace lumora::utils
