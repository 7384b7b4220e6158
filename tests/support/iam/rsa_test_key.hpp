#pragma once
#include <string>

#include <nlohmann/json.hpp>

namespace test_support {

// A fresh 2048-bit RSA key pair for signing and verifying test tokens.
struct RsaTestKey {
    std::string private_pem;  // PKCS#8
    std::string public_pem;   // SubjectPublicKeyInfo
    // The public half as a JSON Web Key: kty, n, e, and the given kid, alg and use.
    nlohmann::json jwk(const std::string& kid, const std::string& alg = "RS256", const std::string& use = "sig") const;

    std::string n;  // base64url modulus
    std::string e;  // base64url exponent
};

RsaTestKey generate_rsa_test_key();

}  // namespace test_support
