#pragma once
#include <optional>
#include <string>

namespace lumora::iam {

// A standard HTTP status with its reason phrase and a one-line description.
struct HttpStatus {
    int value;
    std::string phrase;
    std::string description;
};

// The standard status of that number, or std::nullopt when the number is not a standard status.
std::optional<HttpStatus> standard_status(int value);

}  // namespace lumora::iam
