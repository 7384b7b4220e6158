#include "lumora/iam/auth/token/token_encoding.hpp"

#include <chrono>

#include "lumora/iam/auth/client/keycloak_no_auth_http_client_factory.hpp"
#include "lumora/iam/auth/client/unexpected_status.hpp"
#include "lumora/iam/auth/iam_exception.hpp"
#include "lumora/iam/auth/token/jwt.hpp"
#include "platform/log/loggers.hpp"

namespace lumora::iam {
namespace {

namespace http = platform::http;

std::shared_ptr<spdlog::logger> logger() {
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

bool is_rs256_signing_key(const nlohmann::json& key) {
    return key.is_object() && key.value("kty", "") == "RSA" && key.value("alg", "") == "RS256" &&
           key.value("use", "") == "sig";
}

[[noreturn]] void refuse(const char* detail) {
    std::throw_with_nested(AuthenticationException(401, "Authentication Failure", detail));
}

}  // namespace

TokenEncoding::TokenEncoding(std::shared_ptr<const KeycloakUrl> keycloak_url, std::optional<AuthConfig> config,
                             std::optional<double> http_timeout)
    : config_(config ? std::move(*config) : AuthConfig()),
      http_timeout_(http_timeout.value_or(AuthConfig::process_settings().HTTP_TIMEOUT)) {
    if (const auto& pem = config_.KEYCLOAK_PUBLIC_KEY()) {
        key_ = RsaPublicKey::from_pem(*pem);
    } else {
        client_ = key_client(std::move(keycloak_url), config_);
    }
}

RsaPublicKey TokenEncoding::verification_key() {
    {
        std::lock_guard lock(mutex_);
        if (key_) return *key_;
    }
    // Fetched outside the lock: a second thread that also finds no key fetches the same key.
    RsaPublicKey fetched = _get_verification_key();
    std::lock_guard lock(mutex_);
    if (!key_) key_ = fetched;
    return *key_;
}

RsaPublicKey TokenEncoding::_get_verification_key() const {
    const std::string& url = config_.KEYCLOAK_CERT_URL();
    try {
        http::Request request;
        request.url = url;
        request.headers.set("Content-Type", "application/x-www-form-urlencoded");
        request.timeout = http::Timeout::all(std::chrono::milliseconds(static_cast<long long>(http_timeout_ * 1000)));
        http::Response response = client_->send(std::move(request));
        if (response.status >= 400) throw UnexpectedStatus(static_cast<int>(response.status), std::move(response.body));
        const nlohmann::json key_set = nlohmann::json::parse(response.body, nullptr, false);
        if (!key_set.is_object() || !key_set.contains("keys") || !key_set["keys"].is_array()) {
            throw std::runtime_error("The answer of " + url + " is not a JSON Web Key Set");
        }
        for (const auto& key : key_set["keys"]) {
            if (is_rs256_signing_key(key)) return parse_rsa_key(key);
        }
        throw jwt::InvalidKeyError("Could not find an RS256 signing key.");
    } catch (const std::exception&) {
        platform::log::log_exception(*logger(), spdlog::level::err, "Failed to get Keycloak public key");
        throw;
    }
}

nlohmann::json TokenEncoding::decode_token(const std::string& token, const DecodeTokenArgs& args) {
    logger()->debug("Verifying token");
    try {
        const RsaPublicKey key = args.public_key ? *args.public_key : verification_key();
        jwt::Expectations expected;
        if (args.algorithms) expected.algorithms = *args.algorithms;
        expected.issuer = args.issuer.value_or(config_.KEYCLOAK_JWT_ISSUER());
        expected.audience = args.audience.value_or(std::vector<std::string>{config_.KEYCLOAK_AUDIENCE()});
        expected.now = unix_now();
        return jwt::decode(token, key, expected);
    } catch (const jwt::ExpiredSignatureError& error) {
        logger()->debug("Token refused: {}", error.what());
        refuse("token has expired");
    } catch (const jwt::JwtError& error) {
        logger()->debug("Token refused: {}", error.what());
        refuse("token is invalid");
    } catch (const std::exception& error) {
        platform::log::log_exception(*logger(), spdlog::level::warn,
                                     fmt::format("Token verification failed: {}", error.what()));
        throw;
    }
}

std::string TokenEncoding::create_token(const CreateTokenArgs& args) const {
    Rs256TokenArgs token;
    static_cast<TestTokenClaims&>(token) = args;
    token.private_key = args.jwt_secret.empty() ? config_.KEYCLOAK_PRIVATE_KEY() : args.jwt_secret;
    token.issuer = args.issuer.value_or(config_.KEYCLOAK_JWT_ISSUER());
    token.audience = args.audience;
    token.config = config_;
    return create_rs256_token(token);
}

}  // namespace lumora::iam
