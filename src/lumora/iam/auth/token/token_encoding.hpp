#pragma once
#include <chrono>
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
// realm's signing keys, time claims without leeway, issuer and audience. The signing keys are fetched from
// the certificate URL when first needed; a token whose "kid" names none of them makes the verifier fetch
// them again (the realm rotated its keys), at most once per MIN_REFETCH_INTERVAL, so that tokens with
// made-up key IDs cannot turn it against the identity server. Safe to share between threads.
class TokenEncoding {
public:
    static constexpr std::chrono::seconds MIN_REFETCH_INTERVAL{10};

    // Without a configured KEYCLOAK_PUBLIC_KEY, keeps an unauthenticated client on the identity server
    // of `keycloak_url` (a new one for the settings when absent). `http_timeout` in seconds defaults to
    // the process-wide HTTP_TIMEOUT. Throws jwt::InvalidKeyError for a configured key that is not an RSA
    // public key in PEM form, std::invalid_argument for a time limit that is not a finite positive number.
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
    struct SigningKey {
        std::optional<std::string> kid;
        RsaPublicKey key;
    };
    using Clock = std::chrono::steady_clock;

    RsaPublicKey verification_key(const std::optional<std::string>& kid);
    std::optional<RsaPublicKey> known_key(const std::optional<std::string>& kid);
    std::vector<SigningKey> _get_verification_keys() const;

    AuthConfig config_;
    double http_timeout_;
    std::shared_ptr<platform::http::HttpClient> client_;
    std::optional<RsaPublicKey> configured_key_;
    std::mutex fetch_mutex_;  // one key-set request at a time; other verifications wait for its keys
    std::mutex mutex_;        // guards the fields below
    std::vector<SigningKey> keys_;
    std::optional<Clock::time_point> last_refetch_;
};

}  // namespace lumora::iam
