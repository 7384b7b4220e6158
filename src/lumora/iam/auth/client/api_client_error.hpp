#pragma once
#include <optional>
#include <stdexcept>
#include <string>

#include "lumora/iam/auth/client/http_status.hpp"

namespace lumora::iam {

// A failure found while preparing a request or reading an answer, reported like the server-side HTTP
// error it amounts to (for example an empty result of a GET as 404).
class ApiClientError : public std::runtime_error {
public:
    // Throws std::invalid_argument when `status_code` is no standard HTTP status.
    explicit ApiClientError(int status_code, std::optional<std::string> description = std::nullopt,
                            std::optional<std::string> content = std::nullopt);
    explicit ApiClientError(const HttpStatus& status, std::optional<std::string> description = std::nullopt,
                            std::optional<std::string> content = std::nullopt);

    int status_code() const { return status_.value; }
    const HttpStatus& status() const { return status_; }
    const std::string& description() const { return description_; }

private:
    HttpStatus status_;
    std::string description_;
};

}  // namespace lumora::iam
