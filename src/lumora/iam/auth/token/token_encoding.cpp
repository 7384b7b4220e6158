/*
 * Verifies tokens against an RSA public key and returns their claims, and signs test tokens from
 * the same settings. decode_token takes the key from its arguments, else the configured one, else
 * one found by key ID in keys_, which verification_key fills from the certificate URL on demand.
 * fetch_mutex_ is held across the whole request and taken before mutex_, which guards just short
 * reads and writes of the cache, so tokens with a known key need not wait for a fetch. Refused
 * tokens surface as AuthenticationException; other failures are logged and passed on.
 */
#include "lumora/iam/auth/token/token_encoding.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>

#include "lumora/iam/auth/client/keycloak_no_auth_http_client_factory.hpp"
#include "lumora/iam/auth/client/unexpected_status.hpp"
#include "lumora/iam/auth/iam_exception.hpp"
#include "lumora/iam/auth/token/jwt.hpp"
#include "platform/log/loggers.hpp"

namespace lumora::iam {
namespace {

namespace http = platform::http;

std::shared_ptr<spdlog::logger> token_encoding_logger() {
    static const auto log = platform::log::get_logger("lumora.iam.auth.token.token_encoding");
    return log;
}

std::int64_t unix_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::shared_ptr<http::HttpClient> key_client(std::shared_ptr<const KeycloakUrl> keycloak_url,
                                             const AuthConfig& config) {
    if (!keycloak_url) keycloak_url = std::make_shared<KeycloakUrl>(config);
    return KeycloakNoAuthHttpClientFactory(std::move(keycloak_url)).no_auth_client()->get_http_client();
}

// A missing member reads as "", so a key that does not state its algorithm or use is passed over
// rather than assumed to fit.
bool is_rs256_signing_key(const nlohmann::json& key) {
    return key.is_object() && key.value("kty", "") == "RSA" && key.value("alg", "") == "RS256" &&
           key.value("use", "") == "sig";
}

// Beyond a day a limit is as good as none, and far larger figures would overflow the duration.
std::chrono::milliseconds http_timeout_duration(double seconds) {
    constexpr double MAX_SECONDS = 24 * 3600;
    return std::chrono::milliseconds(std::llround(std::min(seconds, MAX_SECONDS) * 1000));
}

// Has to be called from inside a catch block: throw_with_nested attaches the exception being
// handled at that moment as the cause.
[[noreturn]] void refuse(const char* detail) {
    std::throw_with_nested(AuthenticationException(401, "Authentication Failure", detail));
}

}  // namespace

TokenEncoding::TokenEncoding(std::shared_ptr<const KeycloakUrl> keycloak_url, std::optional<AuthConfig> config,
                             std::optional<double> http_timeout)
    : config_(config ? std::move(*config) : AuthConfig()),
      http_timeout_(http_timeout.value_or(AuthConfig::process_settings().HTTP_TIMEOUT)) {
    if (!is_valid_http_timeout(http_timeout_)) {
        throw std::invalid_argument(fmt::format(
            "The time limit of token verification must be a finite positive number of seconds, not {}", http_timeout_));
    }
    // With a configured key client_ stays null. That holds up because verification_key returns
    // that key before it gets near a fetch.
    if (const auto& pem = config_.KEYCLOAK_PUBLIC_KEY()) {
        configured_key_ = RsaPublicKey::from_pem(*pem);
    } else {
        client_ = key_client(std::move(keycloak_url), config_);
    }
}

// A token without "kid" is checked with the first signing key; one with a "kid" with the key of that ID,
// else with a key that carries no ID of its own.
std::optional<RsaPublicKey> TokenEncoding::known_key(const std::optional<std::string>& kid) {
    std::lock_guard lock(mutex_);
    if (keys_.empty()) return std::nullopt;
    if (!kid) return keys_.front().key;
    for (const auto& key : keys_) {
        if (key.kid == kid) return key.key;
    }
    for (const auto& key : keys_) {
        if (!key.kid) return key.key;
    }
    return std::nullopt;
}

// Looks in the cache, then again under fetch_mutex_, and fetches if both miss. While keys_ is
// empty each miss may fetch; once it is filled, refetches are spaced out. With a refetch tried at
// second 100, an unknown key ID at 104 is refused without a request, and one at 110 fetches again.
RsaPublicKey TokenEncoding::verification_key(const std::optional<std::string>& kid) {
    if (configured_key_) return *configured_key_;
    if (auto key = known_key(kid)) return *key;
    std::lock_guard fetching(fetch_mutex_);
    if (auto key = known_key(kid)) return *key;  // fetched meanwhile by another verification
    {
        std::lock_guard lock(mutex_);
        if (!keys_.empty()) {
            // Counted when tried, so that an identity server out of reach is not asked for every token either.
            const auto now = Clock::now();
            if (last_refetch_ && now - *last_refetch_ < MIN_REFETCH_INTERVAL) {
                throw jwt::InvalidKeyError("The token's signing key is not known");
            }
            last_refetch_ = now;
        }
    }
    // Runs without mutex_, so verifications with cached keys go on meanwhile. If it throws, the
    // old keys stay in use.
    auto fetched = _get_verification_keys();
    {
        std::lock_guard lock(mutex_);
        // Replaces the whole list, so a key the server no longer publishes stops being accepted.
        keys_ = std::move(fetched);
    }
    if (auto key = known_key(kid)) return *key;
    throw jwt::InvalidKeyError("The token's signing key is not among the keys of " + config_.KEYCLOAK_CERT_URL());
}

std::vector<TokenEncoding::SigningKey> TokenEncoding::_get_verification_keys() const {
    const std::string& url = config_.KEYCLOAK_CERT_URL();
    try {
        http::Request request;
        request.url = url;
        request.headers.set("Content-Type", "application/x-www-form-urlencoded");
        request.timeout = http::Timeout::all(http_timeout_duration(http_timeout_));
        http::Response response = client_->send(std::move(request));
        if (response.status >= 400) throw UnexpectedStatus(static_cast<int>(response.status), std::move(response.body));
        // Parsing without exceptions yields a discarded value for malformed text, which is not an
        // object and so fails the check below.
        const nlohmann::json key_set = nlohmann::json::parse(response.body, nullptr, false);
        if (!key_set.is_object() || !key_set.contains("keys") || !key_set["keys"].is_array()) {
            throw std::runtime_error("The answer of " + url + " is not a JSON Web Key Set");
        }
        std::vector<SigningKey> keys;
        for (const auto& key : key_set["keys"]) {
            if (!is_rs256_signing_key(key)) continue;
            auto kid = key.find("kid");
            keys.push_back(
                {kid != key.end() && kid->is_string() ? std::optional(kid->get<std::string>()) : std::nullopt,
                 parse_rsa_key(key)});
        }
        // An empty list never reaches the cache, so once filled keys_ stays filled.
        if (keys.empty()) throw jwt::InvalidKeyError("Could not find an RS256 signing key.");
        return keys;
    } catch (const std::exception&) {
        platform::log::log_exception(*token_encoding_logger(), spdlog::level::err, "Failed to get Keycloak public key");
        throw;
    }
}

nlohmann::json TokenEncoding::decode_token(const std::string& token, const DecodeTokenArgs& args) {
    token_encoding_logger()->debug("Verifying token");
    try {
        // A key passed by the caller skips the cache, the network and the reading of the token's
        // key ID.
        const RsaPublicKey key = args.public_key ? *args.public_key : verification_key(jwt::key_id(token));
        jwt::Expectations expected;
        if (args.algorithms) expected.algorithms = *args.algorithms;
        expected.issuer = args.issuer.value_or(config_.KEYCLOAK_JWT_ISSUER());
        expected.audience = args.audience.value_or(std::vector<std::string>{config_.KEYCLOAK_AUDIENCE()});
        expected.now = unix_now();
        return jwt::decode(token, key, expected);
    } catch (const jwt::ExpiredSignatureError& error) {
        // The exact reason goes to the debug log and the nested cause; the exception's own detail
        // is a fixed text.
        token_encoding_logger()->debug("Token refused: {}", error.what());
        refuse("token has expired");
    } catch (const jwt::JwtError& error) {
        token_encoding_logger()->debug("Token refused: {}", error.what());
        refuse("token is invalid");
    } catch (const std::exception& error) {
        platform::log::log_exception(*token_encoding_logger(), spdlog::level::warn,
                                     fmt::format("Token verification failed: {}", error.what()));
        throw;
    }
}

std::string TokenEncoding::create_token(const CreateTokenArgs& args) const {
    Rs256TokenArgs token;
    // Copies the shared claim fields in one step; the lines below then fill what the two argument
    // types treat differently. Lifetime and "azp", when absent, still come from the process-wide
    // settings, not from config_.
    static_cast<TestTokenClaims&>(token) = args;
    token.private_key = args.jwt_secret.empty() ? config_.KEYCLOAK_PRIVATE_KEY() : args.jwt_secret;
    token.issuer = args.issuer.value_or(config_.KEYCLOAK_JWT_ISSUER());
    token.audience = args.audience;
    token.config = config_;
    return create_rs256_token(token);
}

}  // namespace lumora::iam
