#pragma once
#include <stdexcept>

namespace lumora::iam::jwt {

// A token, or the key material to check or sign it, that cannot be accepted.
class JwtError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A token whose "exp" has passed.
class ExpiredSignatureError : public JwtError {
public:
    using JwtError::JwtError;
};

// Key material that is missing, malformed or not an RSA key.
class InvalidKeyError : public JwtError {
public:
    using JwtError::JwtError;
};

}  // namespace lumora::iam::jwt
