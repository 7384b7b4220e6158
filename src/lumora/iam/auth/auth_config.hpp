#pragma once
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/system/environment.hpp"

namespace lumora::iam {

using platform::system::Environment;
using Overrides = std::map<std::string, std::string>;

// A snapshot of the process environment.
Environment process_environment();

// Settings read once per process from the environment (on first use) and never re-read. Inside the
// library only the token lifetime and the web client ID are used; the rest serve the services that
// share it. No secret has a built-in value.
struct AuthProcessSettings {
    std::optional<std::string> ACL_ENDPOINT;
    long long JWT_TOKEN_EXPIRY_SECONDS = 900;
    std::string KEYCLOAK_WEB_CLIENT_ID = "zat:user_agent:web";
    // Time limit in seconds of token verification's request for the realm's signing keys.
    double HTTP_TIMEOUT = 20;
    std::optional<std::string> KEYCLOAK_REDIRECT_URL;
    std::string AI_API_CLIENT_ID = "zat:service:ai_api";
    std::optional<std::string> AI_API_CLIENT_SECRET;
    std::string EXEC_SERVICE_CLIENT_ID = "zat:service:execution";
    std::optional<std::string> EXEC_SERVICE_CLIENT_SECRET;
    std::string MODELER_CLIENT_ID = "zat:service:modeler";
    std::optional<std::string> MODELER_CLIENT_SECRET;
    std::string NOTIFICATIONS_CLIENT_ID = "zat:service:notifications";
    std::optional<std::string> NOTIFICATIONS_CLIENT_SECRET;
    std::string SUT_CLIENT_ID = "zat:service:sut";
    std::optional<std::string> SUT_CLIENT_SECRET;
    std::string TEST_CONFIG_CLIENT_ID = "zat:service:test_config";
    std::optional<std::string> TEST_CONFIG_CLIENT_SECRET;
    std::optional<std::string> INSTALLER_SECRET;
    std::string KEYCLOAK_CLIENT_REGISTRAR_CLIENT_ID = "zat:service:agent_registrar";
    std::optional<std::string> KEYCLOAK_CLIENT_REGISTRAR_CLIENT_SECRET;
    std::string API_CLIENTS_CLIENT_ID = "zat:service:api_clients";
    std::optional<std::string> API_CLIENTS_CLIENT_SECRET;

    // Reads the settings from `env`; throws std::invalid_argument, naming the variable and its value, when
    // JWT_TOKEN_EXPIRY_SECONDS is not a positive whole number or HTTP_TIMEOUT not a finite positive number.
    static AuthProcessSettings from_environment(const Environment& env);
};

// A time limit in seconds that a request can keep: finite and positive.
bool is_valid_http_timeout(double seconds);

struct AuthConfigBuildArgs {
    std::optional<std::string> base_url;
    std::optional<std::string> realm;
    std::optional<std::string> frontend_url;
    std::optional<std::string> jwt_issuer;
    std::optional<std::string> public_key;
    std::optional<std::string> private_key;
    // Pass std::nullopt to take the audience from the environment.
    std::optional<std::string> audience = "zat";
};

// Where the identity server is, which realm is meant, the endpoints derived from them, what verified
// tokens must carry, and optional key material. Immutable once made; share it freely.
class AuthConfig {
public:
    // The keys of the overrides that are the settings' own.
    static const std::vector<std::string> _INSTANCE_KEYS;

    // The process-wide settings, read from the environment on the first call. A program calls it at start-up
    // so that a bad value ends the start with a clear error rather than failing its first user later.
    static const AuthProcessSettings& process_settings();

    // Derives every setting from the overrides over a snapshot of the process environment (or `env`).
    // Throws std::invalid_argument when a KEYCLOAK_TOKEN_URL override has no "/realms/".
    explicit AuthConfig(const Overrides& overrides = {});
    AuthConfig(const Overrides& overrides, const Environment& env);

    static AuthConfig build(const AuthConfigBuildArgs& args = {});
    static AuthConfig build(const AuthConfigBuildArgs& args, const Environment& env);
    static AuthConfig from_token_url(const std::string& token_url,
                                     const std::optional<std::string>& jwt_issuer = std::nullopt);
    static AuthConfig from_token_url(const std::string& token_url, const std::optional<std::string>& jwt_issuer,
                                     const Environment& env);

    const std::optional<std::string>& KEYCLOAK_REALM() const { return realm_; }
    const std::string& KEYCLOAK_BASE_URL() const { return base_url_; }
    const std::string& KEYCLOAK_OIDC_URL() const { return oidc_url_; }
    const std::string& KEYCLOAK_TOKEN_URL() const { return token_url_; }
    const std::string& KEYCLOAK_CERT_URL() const { return cert_url_; }
    const std::string& KEYCLOAK_FRONTEND_URL() const { return frontend_url_; }
    const std::string& KEYCLOAK_FRONTEND_TOKEN_URL() const { return frontend_token_url_; }
    const std::string& KEYCLOAK_JWT_ISSUER() const { return jwt_issuer_; }
    const std::optional<std::string>& KEYCLOAK_PUBLIC_KEY() const { return public_key_; }
    const std::optional<std::string>& KEYCLOAK_PRIVATE_KEY() const { return private_key_; }
    const std::string& KEYCLOAK_AUDIENCE() const { return audience_; }

private:
    void _derive_values(Environment& lookup, const std::optional<std::string>& token_url);

    std::optional<std::string> realm_;
    std::string base_url_;
    std::string oidc_url_;
    std::string token_url_;
    std::string cert_url_;
    std::string frontend_url_;
    std::string frontend_token_url_;
    std::string jwt_issuer_;
    std::optional<std::string> public_key_;
    std::optional<std::string> private_key_;
    std::string audience_;
};

// The built-in identity-server address used when nothing names one.
inline constexpr const char* DEFAULT_KEYCLOAK_BASE_URL = "http://localhost:4652/auth/";

// Lower-cases the scheme and drops an empty query or fragment marker; nothing else changes.
std::string normalise_url(const std::string& url);

// base (normalised, without "/" at either end) + "/realms/" + realm + path.
std::string build_url(const std::string& base_url, const std::optional<std::string>& realm, const std::string& path);

}  // namespace lumora::iam
