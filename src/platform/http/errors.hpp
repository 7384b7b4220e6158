#pragma once
#include <stdexcept>
#include <string>

namespace platform::http {

// A request that produced no HTTP response. The message names the method, the URL and curl's own text.
class HttpError : public std::runtime_error {
public:
    HttpError(const std::string& message, int curl_code, bool before_connection)
        : std::runtime_error(message), curl_code_(curl_code), before_connection_(before_connection) {}
    int curl_code() const { return curl_code_; }
    // No connection was established, so nothing of the request reached the server: safe to repeat.
    bool before_connection() const { return before_connection_; }

private:
    int curl_code_;
    bool before_connection_;
};

// Connecting, the TLS handshake, sending or receiving failed (refused, reset, unresolvable name,
// certificate refused, connection dropped mid-answer).
class ConnectionError : public HttpError {
public:
    using HttpError::HttpError;
};

// The request's owner cancelled it (see TransportOptions::cancel).
class Cancelled : public HttpError {
public:
    using HttpError::HttpError;
};

// A time limit of the request ran out.
class TimeoutError : public HttpError {
public:
    using HttpError::HttpError;
};

}  // namespace platform::http
