/*
 * Turns a set of test claims into a signed RS256 token. create_rs256_token picks the signing key
 * first, then fills the claims in a fixed order and hands both to jwt::encode. Values the caller
 * left out come from different places: IDs are random UUIDs, key and issuer come from the given
 * settings or ones made from the environment, lifetime and "azp" from the process-wide settings.
 * The role flags are resolved by realm_roles, which settles conflicts between them.
 */
#include "lumora/iam/auth/token/test_tokens.hpp"

#include <algorithm>
#include <limits>

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "lumora/iam/auth/token/jwt.hpp"

namespace lumora::iam {
namespace {

std::string random_uuid() { return boost::uuids::to_string(boost::uuids::random_generator()()); }

std::string or_random_uuid(const std::string& given) { return given.empty() ? random_uuid() : given; }

void add_once(std::vector<std::string>& roles, std::string role) {
    if (std::find(roles.begin(), roles.end(), role) == roles.end()) roles.push_back(std::move(role));
}

// Given roles come first in their own order, duplicates and entries that are not text being
// dropped. With is_agent, is_api_client and is_admin all set, the flags add ZAT_AGENT and
// SERVICE_ACCOUNT alone: the agent case clears api_client before it is looked at, and is_admin
// counts just for tokens that are not service tokens.
std::vector<std::string> realm_roles(const TestTokenClaims& claims) {
    std::vector<std::string> roles;
    auto given = claims.realm_access.is_object() ? claims.realm_access.find("roles") : claims.realm_access.end();
    if (given != claims.realm_access.end() && given->is_array()) {
        for (const auto& role : *given) {
            if (role.is_string()) add_once(roles, role.get<std::string>());
        }
    }
    add_once(roles, "offline_access");
    add_once(roles, "uma_authorization");
    bool service = claims.is_service;
    bool api_client = claims.is_api_client;
    if (claims.is_agent) {
        service = true;
        api_client = false;
        add_once(roles, to_string(RealmRole::ZAT_AGENT));
    }
    if (api_client) {
        service = true;
        add_once(roles, to_string(RealmRole::API_CLIENT));
    }
    if (service) {
        add_once(roles, to_string(RealmRole::SERVICE_ACCOUNT));
    } else {
        add_once(roles, claims.is_admin ? to_string(RealmRole::WEB_ADMIN) : to_string(RealmRole::WEB_USER));
    }
    return roles;
}

long long unix_seconds(std::chrono::system_clock::time_point time) {
    return std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
}

// In whole seconds, so that a long lifetime cannot overflow the clock's finer ticks; saturated at the ends.
long long expiry_seconds(long long issued, std::chrono::seconds duration) {
    long long expiry = 0;
    // Issued at 1000 with 300 seconds gives 1300. On overflow the sign of the duration tells which
    // end was passed, so a huge lifetime ends at the largest value instead of wrapping into the
    // past.
    if (__builtin_add_overflow(issued, duration.count(), &expiry)) {
        return duration.count() > 0 ? std::numeric_limits<long long>::max() : std::numeric_limits<long long>::min();
    }
    return expiry;
}

// Settings made from the environment only when a value must come from them.
class LazyConfig {
public:
    explicit LazyConfig(const std::optional<AuthConfig>& given) : config_(given) {}
    // The first call builds the settings and later calls return the same object, so key and issuer
    // are read from one set. The reference lasts as long as this object.
    const AuthConfig& get() {
        if (!config_) config_.emplace();
        return *config_;
    }

private:
    std::optional<AuthConfig> config_;
};

RsaPrivateKey signing_key(const std::optional<std::string>& given, LazyConfig& config) {
    if (given && !given->empty()) return RsaPrivateKey::from_pem(*given);
    const auto& configured = config.get().KEYCLOAK_PRIVATE_KEY();
    if (!configured)
        throw jwt::InvalidKeyError("No private key to sign the token: none given and KEYCLOAK_PRIVATE_KEY is not set");
    return RsaPrivateKey::from_pem(*configured);
}

}  // namespace

nlohmann::ordered_json AudienceClaim::to_json() const {
    return std::visit([](const auto& claim) { return nlohmann::ordered_json(claim); }, claim_);
}

std::string create_rs256_token(const Rs256TokenArgs& args) {
    LazyConfig config(args.config);
    // Settled before anything else, so a missing or unusable key throws before issuer or claims
    // are worked out.
    const RsaPrivateKey key = signing_key(args.private_key, config);
    const auto issuer = args.issuer ? *args.issuer : config.get().KEYCLOAK_JWT_ISSUER();
    const auto issued = args.issue_time.value_or(std::chrono::system_clock::now());
    const auto duration =
        args.duration.value_or(std::chrono::seconds(AuthConfig::process_settings().JWT_TOKEN_EXPIRY_SECONDS));
    nlohmann::ordered_json claims;
    claims["jti"] = or_random_uuid(args.jti);
    claims["exp"] = expiry_seconds(unix_seconds(issued), duration);
    claims["iat"] = unix_seconds(issued);
    claims["iss"] = issuer;
    claims["aud"] = args.audience.to_json();
    claims["azp"] = args.azp.value_or(AuthConfig::process_settings().KEYCLOAK_WEB_CLIENT_ID);
    claims["scope"] = args.scope;
    claims["typ"] = "Bearer";
    claims["preferred_username"] = args.username;
    claims["groups"] = args.groups;
    claims["sub"] = or_random_uuid(args.sub);
    claims["realm_access"] = {{"roles", realm_roles(args)}};
    claims["resource_access"] = args.resource_access;
    return jwt::encode(claims, key);
}

std::string create_token(const Rs256TokenArgs& args) { return create_rs256_token(args); }

}  // namespace lumora::iam
