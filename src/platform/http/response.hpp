#pragma once
#include <string>

#include <nlohmann/json.hpp>

#include "platform/http/headers.hpp"

namespace platform::http {

struct Response {
    long status = 0;
    // Header fields of the final response (those of redirects and interim responses are dropped).
    Headers headers;
    // The body, unless it went to the request's sink.
    std::string body;
    // The URL that answered (differs from the request's after followed redirects).
    std::string url;

    // The media type of "Content-Type" in lower case, without parameters; empty when there is none.
    std::string content_type() const;
    // The body parsed as JSON; throws nlohmann::json::parse_error when it is not JSON.
    nlohmann::json json() const { return nlohmann::json::parse(body); }
};

}  // namespace platform::http
