#pragma once
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lumora/iam/auth/auth_config.hpp"
#include "lumora/iam/auth/token/keycloak_url.hpp"
#include "lumora/iam/auth/token/rsa_key.hpp"
#include "lumora/iam/auth/token/test_tokens.hpp"
#include "platform/http/http_client.hpp"

namespace lumora::iam {

struct DecodeTokenArgs {
    // Absent: the configured key, else the realm's signing key.
    std::optional<RsaPublicKey> public_key;
    // Absent: the settings' KEYCLOAK_JWT_ISSUER.
    std::optional<std::string> issuer;
    // One or more, of which "aud" must contain one; absent: the settings' KEYCLOAK_AUDIENCE.
    std::optional<std::vector<std::string>> audience;
    // Absent: RS256 alone.
    std::optional<std::vector<std::string>> algorithms;
};

struct CreateTokenArgs : TestTokenClaims {
    // PEM of the signing key; empty: the settings' KEYCLOAK_PRIVATE_KEY.
    std::string jwt_secret;
    // Empty unless given, unlike create_rs256_token's.
    AudienceClaim audience = "";
};

// Verifies bearer tokens for a service: RS256 signature against the configured public key or the
// realm's signing key (fetched once from the certificate URL), time claims without leeway, issuer and
// audience. Safe to share between threads; the fetched key is kept for the object's lifetime.
class TokenEncoding {
public:
    // Without a configured KEYCLOAK_PUBLIC_KEY, keeps an unauthenticated client on the identity server
    // of `keycloak_url` (a new one for the settings when absent). `http_timeout` in seconds defaults to
    // the process-wide HTTP_TIMEOUT. Throws jwt::InvalidKeyError for a configured key that is not an RSA
    // public key in PEM form.
    explicit TokenEncoding(std::shared_ptr<const KeycloakUrl> keycloak_url = nullptr,
                           std::optional<AuthConfig> config = std::nullopt,
                           std::optional<double> http_timeout = std::nullopt);

    // The verified claims. Throws AuthenticationException (401, "Authentication Failure") with detail
    // "token has expired" or "token is invalid" (its cause nested); any other failure, such as the
    // certificate endpoint being unreachable, is logged and thrown unchanged.
    nlohmann::json decode_token(const std::string& token, const DecodeTokenArgs& args = {});

    // A test token signed with `jwt_secret` or the settings' private key, see create_rs256_token.
    std::string create_token(const CreateTokenArgs& args = {}) const;

    // One JSON Web Key as a public key. Throws jwt::InvalidKeyError.
    static RsaPublicKey parse_rsa_key(const nlohmann::json& jwk) { return RsaPublicKey::from_jwk(jwk); }

    const AuthConfig& config() const { return config_; }
    double http_timeout() const { return http_timeout_; }

private:
    RsaPublicKey verification_key();
    RsaPublicKey _get_verification_key() const;

    AuthConfig config_;
    double http_timeout_;
    std::shared_ptr<platform::http::HttpClient> client_;
    std::mutex mutex_;
    std::optional<RsaPublicKey> key_;
};

}  // namespace lumora::iam
