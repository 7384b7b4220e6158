#pragma once
#include <optional>
#include <stdexcept>
#include <string>

namespace lumora::iam {

// The problem type that services give authorisation failures.
inline constexpr const char* ERROR_AUTHORIZATION = "error/authorization";

// A failure of the identity library that is not an HTTP status, shaped like a problem report: an HTTP
// status for the service to answer with, a title and a detail.
class IamException : public std::runtime_error {
public:
    // Status 400, no title, the message as detail.
    explicit IamException(const std::string& message);
    IamException(int status, std::optional<std::string> title, std::optional<std::string> detail);

    int status() const { return status_; }
    const std::optional<std::string>& title() const { return title_; }
    const std::optional<std::string>& detail() const { return detail_; }

private:
    int status_;
    std::optional<std::string> title_;
    std::optional<std::string> detail_;
};

// A bearer token that was refused (status 401, title "Authentication Failure").
class AuthenticationException : public IamException {
public:
    using IamException::IamException;
};

}  // namespace lumora::iam
