/*
 * Carries a failed HTTP answer as an exception whose what() joins both parts, as in "HTTP 404: not
 * found", while each stays readable by itself.
 */
#pragma once
#include <stdexcept>
#include <string>

namespace lumora::utils {

// An HTTP answer with status 400 or above to send_http_request.
class KeycloakException : public std::runtime_error {
public:
    // The base class is initialised before the members, so it has read error_message by the time
    // the member takes the string by move.
    KeycloakException(int status_code, std::string error_message)
        : std::runtime_error("HTTP " + std::to_string(status_code) + ": " + error_message),
          status_code_(status_code),
          error_message_(std::move(error_message)) {}
    int status_code() const { return status_code_; }
    const std::string& error_message() const { return error_message_; }

private:
    int status_code_;
    std::string error_message_;
};

}  // namespace lumora::utils
