/*
 * Turns string maps into settings in two separate ways. The process-wide settings are parsed from
 * the environment once and kept, while an AuthConfig is derived from overrides laid over an
 * environment map. The build and from_token_url functions just fill the override map. The
 * constructor then picks keys and audience, and _derive_values works out the rest in a fixed
 * order: realm, base URL, endpoints, frontend, issuer. A given token URL takes the place of the
 * realm, base and frontend settings.
 */
#include "lumora/iam/auth/auth_config.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include "platform/system/environment.hpp"

namespace lumora::iam {
namespace {

// For the environment and for overrides alike (their names compare differently).
template <typename Map>
const std::string* non_empty(const Map& map, const std::string& key) {
    // An empty value counts as missing, so a variable that is set but blank falls back like an
    // unset one. The pointer refers into the map and lasts no longer than its entry.
    auto it = map.find(key);
    return it != map.end() && !it->second.empty() ? &it->second : nullptr;
}

template <typename Map>
std::optional<std::string> optional_of(const Map& map, const std::string& key) {
    if (const std::string* value = non_empty(map, key)) return *value;
    return std::nullopt;
}

std::string text_of(const Environment& env, const std::string& key, const std::string& fallback) {
    return optional_of(env, key).value_or(fallback);
}

std::string without_trailing_slashes(std::string text) {
    while (!text.empty() && text.back() == '/') text.pop_back();
    return text;
}

// The part of `text` before the first `marker` (all of it when there is none).
std::string before(const std::string& text, const std::string& marker) { return text.substr(0, text.find(marker)); }

constexpr const char* REALMS = "/realms/";

std::string parse_realm(const std::string& token_url) {
    // Cutting at "/protocol" first keeps the endpoint path out of the realm. For
    // "h/realms/demo/protocol/x" the head is "h/realms/demo", the marker is found at 1, the realm
    // starts at 1 + 8 = 9, and the result is "demo". A second "/realms/" would end the realm
    // early.
    const std::string head = before(token_url, "/protocol");
    const auto first = head.find(REALMS);
    if (first == std::string::npos) {
        throw std::invalid_argument("Cannot derive the realm from the token URL '" + token_url +
                                    "': it contains no \"/realms/\"");
    }
    const auto start = first + std::char_traits<char>::length(REALMS);
    const auto second = head.find(REALMS, start);
    return head.substr(start, second == std::string::npos ? std::string::npos : second - start);
}

}  // namespace

bool is_valid_http_timeout(double seconds) { return std::isfinite(seconds) && seconds > 0; }

Environment process_environment() { return platform::system::current_environment(); }

AuthProcessSettings AuthProcessSettings::from_environment(const Environment& env) {
    AuthProcessSettings s;
    s.ACL_ENDPOINT = optional_of(env, "ACL_ENDPOINT");
    if (const std::string* expiry = non_empty(env, "JWT_TOKEN_EXPIRY_SECONDS")) {
        const char* end = expiry->data() + expiry->size();
        auto [stop, error] = std::from_chars(expiry->data(), end, s.JWT_TOKEN_EXPIRY_SECONDS);
        // Parsing must use up the whole text: "900s" stops at the "s" and is refused. A number too
        // large for the type is refused through the error code.
        if (error != std::errc() || stop != end || s.JWT_TOKEN_EXPIRY_SECONDS <= 0) {
            throw std::invalid_argument("JWT_TOKEN_EXPIRY_SECONDS must be a positive whole number of seconds, not '" +
                                        *expiry + "'");
        }
    }
    if (const std::string* timeout = non_empty(env, "HTTP_TIMEOUT")) {
        const char* end = timeout->data() + timeout->size();
        auto [stop, error] = std::from_chars(timeout->data(), end, s.HTTP_TIMEOUT);
        // The range check is needed besides the error code because from_chars also accepts "inf"
        // and "nan" as numbers.
        if (error != std::errc() || stop != end || !is_valid_http_timeout(s.HTTP_TIMEOUT)) {
            throw std::invalid_argument("HTTP_TIMEOUT must be a finite positive number of seconds, not '" + *timeout +
                                        "'");
        }
    }
    // The member's initial value serves as the fallback, so client IDs keep their built-in default
    // when the variable is unset or empty. The secrets have no fallback and stay absent.
    s.KEYCLOAK_WEB_CLIENT_ID = text_of(env, "KEYCLOAK_WEB_CLIENT_ID", s.KEYCLOAK_WEB_CLIENT_ID);
    s.KEYCLOAK_REDIRECT_URL = optional_of(env, "KEYCLOAK_REDIRECT_URL");
    s.AI_API_CLIENT_ID = text_of(env, "AI_API_CLIENT_ID", s.AI_API_CLIENT_ID);
    s.AI_API_CLIENT_SECRET = optional_of(env, "AI_API_CLIENT_SECRET");
    s.EXEC_SERVICE_CLIENT_ID = text_of(env, "EXEC_SERVICE_CLIENT_ID", s.EXEC_SERVICE_CLIENT_ID);
    s.EXEC_SERVICE_CLIENT_SECRET = optional_of(env, "EXEC_SERVICE_CLIENT_SECRET");
    s.MODELER_CLIENT_ID = text_of(env, "MODELER_CLIENT_ID", s.MODELER_CLIENT_ID);
    s.MODELER_CLIENT_SECRET = optional_of(env, "MODELER_CLIENT_SECRET");
    s.NOTIFICATIONS_CLIENT_ID = text_of(env, "NOTIFICATIONS_CLIENT_ID", s.NOTIFICATIONS_CLIENT_ID);
    s.NOTIFICATIONS_CLIENT_SECRET = optional_of(env, "NOTIFICATIONS_CLIENT_SECRET");
    s.SUT_CLIENT_ID = text_of(env, "SUT_CLIENT_ID", s.SUT_CLIENT_ID);
    s.SUT_CLIENT_SECRET = optional_of(env, "SUT_CLIENT_SECRET");
    s.TEST_CONFIG_CLIENT_ID = text_of(env, "TEST_CONFIG_CLIENT_ID", s.TEST_CONFIG_CLIENT_ID);
    s.TEST_CONFIG_CLIENT_SECRET = optional_of(env, "TEST_CONFIG_CLIENT_SECRET");
    s.INSTALLER_SECRET = optional_of(env, "INSTALLER_SECRET");
    s.KEYCLOAK_CLIENT_REGISTRAR_CLIENT_ID =
        text_of(env, "KEYCLOAK_CLIENT_REGISTRAR_CLIENT_ID", s.KEYCLOAK_CLIENT_REGISTRAR_CLIENT_ID);
    s.KEYCLOAK_CLIENT_REGISTRAR_CLIENT_SECRET = optional_of(env, "KEYCLOAK_CLIENT_REGISTRAR_CLIENT_SECRET");
    s.API_CLIENTS_CLIENT_ID = text_of(env, "API_CLIENTS_CLIENT_ID", s.API_CLIENTS_CLIENT_ID);
    s.API_CLIENTS_CLIENT_SECRET = optional_of(env, "API_CLIENTS_CLIENT_SECRET");
    return s;
}

const std::vector<std::string> AuthConfig::_INSTANCE_KEYS = {
    "KEYCLOAK_BASE_URL",   "KEYCLOAK_FRONTEND_URL", "KEYCLOAK_JWT_ISSUER", "KEYCLOAK_PRIVATE_KEY",
    "KEYCLOAK_PUBLIC_KEY", "KEYCLOAK_REALM",        "KEYCLOAK_TOKEN_URL",  "KEYCLOAK_AUDIENCE"};

const AuthProcessSettings& AuthConfig::process_settings() {
    // The language runs this initialisation once even when threads race for it. If it throws,
    // nothing is stored and the next call reads the environment again.
    static const AuthProcessSettings settings = AuthProcessSettings::from_environment(process_environment());
    return settings;
}

std::string normalise_url(const std::string& url) {
    std::string out = url;
    const auto colon = out.find(':');
    if (colon != std::string::npos && out.find('/') > colon) {
        std::transform(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(colon), out.begin(),
                       [](unsigned char c) { return std::tolower(c); });
    }
    // The "#" must go before the "?", so that a text ending in "?#" loses both.
    if (!out.empty() && out.back() == '#') out.pop_back();
    if (!out.empty() && out.back() == '?') out.pop_back();
    return out;
}

std::string build_url(const std::string& base_url, const std::optional<std::string>& realm, const std::string& path) {
    std::string base = normalise_url(base_url);
    // With base "/a/b//", realm "demo" and path "/x" the result is "a/b/realms/demo/x". The base
    // may consist of slashes alone, which leaves it empty.
    const auto first = base.find_first_not_of('/');
    base = first == std::string::npos ? std::string() : base.substr(first);
    base = without_trailing_slashes(base);
    return base + REALMS + realm.value_or("") + path;
}

AuthConfig::AuthConfig(const Overrides& overrides) : AuthConfig(overrides, process_environment()) {}

AuthConfig::AuthConfig(const Overrides& overrides, const Environment& env) {
    // A working copy, since _derive_values writes to it. An empty override hides the environment's
    // value here, so the setting falls to its default instead of the environment.
    Environment lookup = env;
    for (const auto& [key, value] : overrides) lookup[key] = value;
    std::optional<std::string> token_url;
    // Taken from the overrides alone: a KEYCLOAK_TOKEN_URL in the environment has no effect on the
    // derived values.
    if (const std::string* given = non_empty(overrides, "KEYCLOAK_TOKEN_URL")) token_url = *given;

    // The two keys are read from the separate maps, not from lookup, so an empty override still
    // lets the environment's key through.
    public_key_ = non_empty(overrides, "KEYCLOAK_PUBLIC_KEY") ? optional_of(overrides, "KEYCLOAK_PUBLIC_KEY")
                                                              : optional_of(env, "KEYCLOAK_PUBLIC_KEY");
    private_key_ = non_empty(overrides, "KEYCLOAK_PRIVATE_KEY") ? optional_of(overrides, "KEYCLOAK_PRIVATE_KEY")
                                                                : optional_of(env, "KEYCLOAK_PRIVATE_KEY");
    _derive_values(lookup, token_url);
    if (const std::string* audience = non_empty(overrides, "KEYCLOAK_AUDIENCE")) {
        audience_ = *audience;
    } else if (auto it = env.find("KEYCLOAK_AUDIENCE"); it != env.end()) {
        audience_ = it->second;
    } else {
        audience_ = "zat";
    }
}

void AuthConfig::_derive_values(Environment& lookup, const std::optional<std::string>& token_url) {
    // The realm inside a given token URL wins over KEYCLOAK_REALM, even one passed as an override.
    realm_ = token_url ? std::optional(parse_realm(*token_url)) : optional_of(lookup, "KEYCLOAK_REALM");

    std::string base =
        token_url ? before(*token_url, REALMS)
                  : text_of(lookup, "KEYCLOAK_BASE_URL", text_of(lookup, "KEYCLOAK_URL", DEFAULT_KEYCLOAK_BASE_URL));
    // Normalising comes first because a trailing "?" would shield the slashes: "h/auth/?" becomes
    // "h/auth/" and then "h/auth".
    base_url_ = without_trailing_slashes(normalise_url(base));
    // Written back so that the frontend fallback below finds the cleaned base, even when it came
    // from KEYCLOAK_URL or the built-in address.
    lookup["KEYCLOAK_BASE_URL"] = base_url_;

    // The endpoints are rebuilt from base and realm even when a token URL was given.
    // "h/auth/realms/demo/protocol/openid-connect/token" yields base "h/auth" and realm "demo",
    // which lead back to the same URL.
    oidc_url_ = build_url(base_url_, realm_, "/protocol/openid-connect");
    token_url_ = oidc_url_ + "/token";
    cert_url_ = oidc_url_ + "/certs";

    std::string frontend = token_url ? before(*token_url, REALMS)
                                     : text_of(lookup, "KEYCLOAK_FRONTEND_URL", lookup["KEYCLOAK_BASE_URL"]);
    frontend_url_ = without_trailing_slashes(normalise_url(frontend));
    frontend_token_url_ = build_url(frontend_url_, realm_, "/protocol/openid-connect/token");

    // An explicit issuer, from an override or the environment, is used unchanged and beats the
    // token URL. Otherwise the token URL up to "/protocol" serves, without normalising, and
    // failing that the issuer is put together from the frontend URL and realm.
    if (const std::string* issuer = non_empty(lookup, "KEYCLOAK_JWT_ISSUER")) {
        jwt_issuer_ = *issuer;
    } else if (token_url) {
        jwt_issuer_ = before(*token_url, "/protocol");
    } else {
        jwt_issuer_ = frontend_url_ + REALMS + realm_.value_or("");
    }
}

AuthConfig AuthConfig::build(const AuthConfigBuildArgs& args) { return build(args, process_environment()); }

AuthConfig AuthConfig::build(const AuthConfigBuildArgs& args, const Environment& env) {
    Overrides overrides;
    auto put = [&](const char* key, const std::optional<std::string>& value) {
        // An absent argument adds no entry, which leaves that setting to the environment. An empty
        // string does add one.
        if (value) overrides[key] = *value;
    };
    put("KEYCLOAK_BASE_URL", args.base_url);
    put("KEYCLOAK_REALM", args.realm);
    put("KEYCLOAK_FRONTEND_URL", args.frontend_url);
    put("KEYCLOAK_JWT_ISSUER", args.jwt_issuer);
    put("KEYCLOAK_PUBLIC_KEY", args.public_key);
    put("KEYCLOAK_PRIVATE_KEY", args.private_key);
    put("KEYCLOAK_AUDIENCE", args.audience);
    return AuthConfig(overrides, env);
}

AuthConfig AuthConfig::from_token_url(const std::string& token_url, const std::optional<std::string>& jwt_issuer) {
    return from_token_url(token_url, jwt_issuer, process_environment());
}

AuthConfig AuthConfig::from_token_url(const std::string& token_url, const std::optional<std::string>& jwt_issuer,
                                      const Environment& env) {
    // Audience and key material are not part of these overrides, so they come from the
    // environment.
    Overrides overrides{{"KEYCLOAK_TOKEN_URL", token_url}};
    if (jwt_issuer) overrides["KEYCLOAK_JWT_ISSUER"] = *jwt_issuer;
    return AuthConfig(overrides, env);
}

}  // namespace lumora::iam
