#pragma once
#include <chrono>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "lumora/iam/auth/auth_config.hpp"
#include "lumora/iam/auth/roles.hpp"

// Signed RS256 tokens carrying the platform's role claims, for tests of services that verify tokens.
namespace lumora::iam {

// The "aud" claim of a test token: one text or a list of texts; a vocabulary member stands for its text.
class AudienceClaim {
public:
    AudienceClaim(std::string text) : claim_(std::move(text)) {}
    AudienceClaim(const char* text) : claim_(std::string(text)) {}
    AudienceClaim(std::vector<std::string> texts) : claim_(std::move(texts)) {}
    template <Vocabulary E>
    AudienceClaim(E member) : claim_(std::string(value(member))) {}

    nlohmann::ordered_json to_json() const;

private:
    std::variant<std::string, std::vector<std::string>> claim_;
};

// What a test token says about its holder.
struct TestTokenClaims {
    std::string username;
    bool is_admin = false;
    bool is_agent = false;
    bool is_service = false;
    bool is_api_client = false;
    // Absent: the moment the token is made.
    std::optional<std::chrono::system_clock::time_point> issue_time;
    // Absent: the settings' KEYCLOAK_JWT_ISSUER.
    std::optional<std::string> issuer;
    // Absent: JWT_TOKEN_EXPIRY_SECONDS.
    std::optional<std::chrono::seconds> duration;
    std::vector<std::string> groups;
    nlohmann::json resource_access = nlohmann::json::object();
    // Its "roles" list joins the realm roles that the token always carries.
    nlohmann::json realm_access = nlohmann::json::object();
    // Absent: the process-wide KEYCLOAK_WEB_CLIENT_ID.
    std::optional<std::string> azp;
    // Empty: a random UUID.
    std::string sub;
    std::string scope = "profile email openid";
    // Empty: a random UUID.
    std::string jti;
};

struct Rs256TokenArgs : TestTokenClaims {
    // PEM; absent or empty: the settings' KEYCLOAK_PRIVATE_KEY.
    std::optional<std::string> private_key;
    AudienceClaim audience = std::vector<std::string>{"zat"};
    // Absent: settings made from the environment, when a key or the issuer must come from them.
    std::optional<AuthConfig> config;
};

// Claims "jti", "exp", "iat", "iss", "aud", "azp", "scope", "typ", "preferred_username", "groups", "sub",
// "realm_access", "resource_access" in this order, signed with RS256. An agent token is a service token
// that is never an API client; a service token carries the service-account realm role, any other token
// "zat:admin" or "zat:user". Throws jwt::InvalidKeyError without a usable private key.
std::string create_rs256_token(const Rs256TokenArgs& args = {});

// The same as create_rs256_token.
std::string create_token(const Rs256TokenArgs& args = {});

}  // namespace lumora::iam
