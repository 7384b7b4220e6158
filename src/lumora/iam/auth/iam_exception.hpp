#pragma once
#include <stdexcept>

namespace lumora::iam {

// A failure of the identity library that is not an HTTP status: for example a token-endpoint answer
// that cannot be used.
class IamException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace lumora::iam
