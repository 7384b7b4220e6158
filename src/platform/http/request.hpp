#pragma once
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/http/headers.hpp"

namespace platform::http {

// Time limits of one request attempt; an absent limit means no limit.
struct Timeout {
    std::optional<std::chrono::milliseconds> connect;
    // Longest stretch without any byte moving in either direction.
    std::optional<std::chrono::milliseconds> read;
    // The whole exchange, body included.
    std::optional<std::chrono::milliseconds> total;

    // The same limit for connecting, for silence and for the whole exchange.
    static Timeout all(std::chrono::milliseconds limit) { return {limit, limit, limit}; }
    friend bool operator==(const Timeout&, const Timeout&) = default;
};

// One part of a multipart/form-data body: in-memory data or the contents of a file, read while sending.
// It carries a Content-Type header of its own only when `content_type` is given (or curl knows the
// extension of `filename`, such as ".txt" or ".html").
struct MultipartPart {
    std::string name;
    std::string data;
    std::optional<std::string> file_path;
    std::optional<std::string> filename;
    std::optional<std::string> content_type;
};

// Receives the body of a successful (2xx) response piece by piece instead of collecting it in memory.
// Throwing from it aborts the transfer; the exception reaches the caller.
using BodySink = std::function<void(std::string_view chunk)>;

using FormFields = std::vector<std::pair<std::string, std::string>>;

struct Request {
    std::string method = "GET";
    std::string url;
    Headers headers;
    std::string body;
    // When not empty, the body is sent as multipart/form-data made of these parts and `body` is ignored.
    std::vector<MultipartPart> multipart;
    BodySink sink;
    std::optional<Timeout> timeout;
    bool follow_redirects = false;
    // False for a request that must not act twice (an upload that creates something): a failure without
    // an answer is then repeated only when it came before any connection, never once the request may
    // have reached the server.
    bool repeatable_once_sent = true;

    // Sets a form-encoded body with its content type.
    Request& form(const FormFields& fields);
    // Sets a JSON body with its content type.
    Request& json(const nlohmann::json& value);
};

// "a=1&b=x+y": application/x-www-form-urlencoded, fields in the given order.
std::string form_encode(const FormFields& fields);

}  // namespace platform::http
