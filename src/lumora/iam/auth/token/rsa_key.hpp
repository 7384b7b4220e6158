#pragma once
#include <memory>
#include <string_view>

#include <nlohmann/json.hpp>

struct evp_pkey_st;

namespace lumora::iam {

// An RSA public key for checking token signatures. Immutable; copies share the key.
class RsaPublicKey {
public:
    // SubjectPublicKeyInfo PEM ("BEGIN PUBLIC KEY"). Throws jwt::InvalidKeyError.
    static RsaPublicKey from_pem(std::string_view pem);
    // One JSON Web Key with "kty" "RSA" and the members "n" and "e". Throws jwt::InvalidKeyError.
    static RsaPublicKey from_jwk(const nlohmann::json& jwk);

    evp_pkey_st* get() const { return key_.get(); }

private:
    explicit RsaPublicKey(std::shared_ptr<evp_pkey_st> key) : key_(std::move(key)) {}
    std::shared_ptr<evp_pkey_st> key_;
};

// An RSA private key for signing test tokens.
class RsaPrivateKey {
public:
    // PKCS#8 or PKCS#1 PEM, unencrypted. Throws jwt::InvalidKeyError; the message never shows the key.
    static RsaPrivateKey from_pem(std::string_view pem);

    evp_pkey_st* get() const { return key_.get(); }

private:
    explicit RsaPrivateKey(std::shared_ptr<evp_pkey_st> key) : key_(std::move(key)) {}
    std::shared_ptr<evp_pkey_st> key_;
};

}  // namespace lumora::iam
