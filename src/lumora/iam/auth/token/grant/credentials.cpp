/*
 * Holds a login for the identity server and decides which grants it can serve. The factories fill
 * in missing values from an environment and fixed defaults, then go through the one constructor,
 * which checks the result and registers the secrets for redaction. Objects do not change after
 * construction; exporting them writes only to the caller's environment map.
 */
#include "lumora/iam/auth/token/grant/credentials.hpp"

#include <stdexcept>

#include "platform/log/secrets.hpp"

namespace lumora::iam {
namespace {

// An empty string counts as missing, just like an absent value.
bool filled(const std::optional<std::string>& value) { return value && !value->empty(); }

// Reads one variable from the given environment. A map that is given but lacks the key yields
// nothing; the process environment is consulted only when no map was passed.
std::optional<std::string> from_env(const std::optional<Environment>& process_env, const std::string& key) {
    const Environment env = process_env ? *process_env : process_environment();
    auto it = env.find(key);
    if (it == env.end()) return std::nullopt;
    // A variable that is set but empty is returned as an empty string, unlike in own_or_default.
    return it->second;
}

// The value when non-empty, else the non-empty `key` of `defaults`.
std::optional<std::string> own_or_default(const std::optional<std::string>& own,
                                          const std::optional<Environment>& defaults, const std::string& key) {
    if (filled(own)) return own;
    if (!defaults) return std::nullopt;
    auto it = defaults->find(key);
    if (it == defaults->end() || it->second.empty()) return std::nullopt;
    return it->second;
}

// An empty value shows as '' and an absent one as [Not set], whereas hidden gives [Not set] for
// both.
std::string shown(const std::optional<std::string>& value) { return value ? *value : "[Not set]"; }
std::string hidden(const std::optional<std::string>& value) { return filled(value) ? "[Sensitive]" : "[Not set]"; }

}  // namespace

// The arguments are moved into the members first, so the checks below must read the members and
// not `args`.
Credentials::Credentials(CredentialsArgs args)
    : username_(std::move(args.username)),
      password_(std::move(args.password)),
      realm_(std::move(args.realm)),
      client_id_(std::move(args.client_id)),
      client_secret_key_(std::move(args.client_secret_key)) {
    // CredentialsArgs presets client_id, so this fails only for callers that clear or empty it and
    // give no user name.
    if (!filled(username_) && !filled(client_id_)) {
        throw std::invalid_argument(
            "Credentials must be created with either a client_id or a username but neither were provided.");
    }
    if (!filled(password_) && !filled(client_secret_key_)) {
        throw std::invalid_argument(
            "Credentials must be created with either a password or a client_secret_key but neither were provided");
    }
    // Registering in the constructor covers the factories too, as they all build through it.
    if (password_) platform::log::register_secret(*password_);
    if (client_secret_key_) platform::log::register_secret(*client_secret_key_);
}

Credentials Credentials::service(const std::string& client_id, const std::string& client_secret_key,
                                 const std::optional<std::string>& realm,
                                 const std::optional<Environment>& process_env) {
    // Each field is named because CredentialsArgs has defaults: without the explicit realm, a
    // missing KEYCLOAK_REALM would silently become "master".
    return Credentials({.username = std::nullopt,
                        .password = std::nullopt,
                        .realm = realm ? realm : from_env(process_env, "KEYCLOAK_REALM"),
                        .client_id = client_id,
                        .client_secret_key = client_secret_key});
}

Credentials Credentials::kc_admin(const std::optional<std::string>& username,
                                  const std::optional<std::string>& password,
                                  const std::optional<std::string>& client_id,
                                  const std::optional<Environment>& process_env) {
    // An argument that is present wins even when empty; the environment is asked only for absent
    // ones. With no password from either source, the constructor throws, as there is no client
    // secret to take its place.
    return Credentials({.username = username ? username : from_env(process_env, "KC_ADMIN_USER"),
                        .password = password ? password : from_env(process_env, "KC_ADMIN_PASSWORD"),
                        .realm = MASTER_REALM,
                        .client_id = client_id ? *client_id : ADMIN_CLIENT_ID,
                        .client_secret_key = std::nullopt});
}

Credentials Credentials::realm_user(const std::string& username, const std::string& password,
                                    const std::optional<std::string>& realm,
                                    const std::optional<std::string>& client_id,
                                    const std::optional<Environment>& process_env) {
    // The realm may stay empty when neither the argument nor KEYCLOAK_REALM gives one; the
    // constructor does not check it.
    return Credentials({.username = username,
                        .password = password,
                        .realm = realm ? realm : from_env(process_env, "KEYCLOAK_REALM"),
                        .client_id = client_id ? *client_id : KEYCLOAK_WEB_CLIENT_ID,
                        .client_secret_key = std::nullopt});
}

void Credentials::to_env_vars_for_password_grant(Environment& process_env,
                                                 const std::optional<Environment>& defaults) const {
    // Both values are settled before the first write, so an exception cannot leave the map with a
    // new user name beside an old password.
    const auto username = own_or_default(username_, defaults, "KC_ADMIN_USER");
    if (!username) throw std::invalid_argument("missing username or KC_ADMIN_USER env var");
    const auto password = own_or_default(password_, defaults, "KC_ADMIN_PASSWORD");
    if (!password) throw std::invalid_argument("missing password or KC_ADMIN_PASSWORD env var");
    // The password may come from `defaults`, which the constructor never saw, so it is registered
    // here before it is exported.
    platform::log::register_secret(*password);
    process_env["KC_ADMIN_USER"] = *username;
    process_env["KC_ADMIN_PASSWORD"] = *password;
}

// Looks at the secret alone; suitable_for also wants the client ID.
bool Credentials::is_client_credentials() const { return filled(client_secret_key_); }

// Each known grant needs its full pair of values, so a password without a user name does not
// qualify. Credentials holding both pairs suit all three grants, and an unknown grant name gives
// false.
bool Credentials::suitable_for(const std::string& grant_type) const {
    if (grant_type == "password" || grant_type == "authorization_code") return filled(password_) && filled(username_);
    if (grant_type == "client_credentials") return filled(client_id_) && filled(client_secret_key_);
    return false;
}

// Secrets pass through hidden, which reveals only whether one is set. A new secret field must do
// the same to stay out of this text.
std::string Credentials::to_string() const {
    return "client_id: '" + shown(client_id_) + "', username: '" + shown(username_) + "', realm: '" + shown(realm_) +
           "', password: '" + hidden(password_) + "', client_secret: '" + hidden(client_secret_key_) + "'";
}

}  // namespace lumora::iam
