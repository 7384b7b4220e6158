#pragma once
#include <stdexcept>
#include <string>

namespace lumora::iam {

// An identity-server answer whose status the caller did not expect.
class UnexpectedStatus : public std::runtime_error {
public:
    UnexpectedStatus(int status_code, std::string content);
    int status_code() const { return status_code_; }
    // The body's bytes.
    const std::string& content() const { return content_; }

private:
    int status_code_;
    std::string content_;
};

}  // namespace lumora::iam
