#pragma once
#include <optional>
#include <string>

#include "lumora/iam/auth/auth_config.hpp"

namespace lumora::iam {

inline constexpr const char* MASTER_REALM = "master";
inline constexpr const char* ADMIN_CLIENT_ID = "admin-cli";
inline constexpr const char* KEYCLOAK_WEB_CLIENT_ID = "zat:user_agent:web";

struct CredentialsArgs {
    std::optional<std::string> username;
    std::optional<std::string> password;
    std::optional<std::string> realm = MASTER_REALM;
    std::optional<std::string> client_id = ADMIN_CLIENT_ID;
    std::optional<std::string> client_secret_key;
};

// Who asks the identity server for tokens. The password and the client secret are registered with the
// log redaction as soon as they are held, and the string form never shows them.
class Credentials {
public:
    // Throws std::invalid_argument without a user name or client ID, or without a password or secret.
    explicit Credentials(CredentialsArgs args);

    // A service account: realm as given, else KEYCLOAK_REALM of `process_env` (the process environment when
    // absent), else none.
    static Credentials service(const std::string& client_id, const std::string& client_secret_key,
                               const std::optional<std::string>& realm = std::nullopt,
                               const std::optional<Environment>& process_env = std::nullopt);
    // The identity server's administrator in the master realm (KC_ADMIN_USER, KC_ADMIN_PASSWORD by default).
    static Credentials kc_admin(const std::optional<std::string>& username = std::nullopt,
                                const std::optional<std::string>& password = std::nullopt,
                                const std::optional<std::string>& client_id = std::nullopt,
                                const std::optional<Environment>& process_env = std::nullopt);
    // A user of a realm, through the web client unless another is named.
    static Credentials realm_user(const std::string& username, const std::string& password,
                                  const std::optional<std::string>& realm = std::nullopt,
                                  const std::optional<std::string>& client_id = std::nullopt,
                                  const std::optional<Environment>& process_env = std::nullopt);

    const std::optional<std::string>& username() const { return username_; }
    const std::optional<std::string>& password() const { return password_; }
    const std::optional<std::string>& realm() const { return realm_; }
    const std::optional<std::string>& client_id() const { return client_id_; }
    const std::optional<std::string>& client_secret_key() const { return client_secret_key_; }

    // Exports an administrator's login for a tool that runs the password grant from its environment:
    // KC_ADMIN_USER and KC_ADMIN_PASSWORD of `process_env` become the credentials' own user name and
    // password when non-empty, else those of `defaults`. Throws std::invalid_argument, writing nothing,
    // when either has no value from both sources (the user name is checked first).
    void to_env_vars_for_password_grant(Environment& process_env,
                                        const std::optional<Environment>& defaults = std::nullopt) const;

    bool is_client_credentials() const;
    bool suitable_for(const std::string& grant_type) const;
    // "client_id: '…', username: '…', realm: '…', password: '[Sensitive]', client_secret: '[Not set]'"
    std::string to_string() const;

private:
    std::optional<std::string> username_;
    std::optional<std::string> password_;
    std::optional<std::string> realm_;
    std::optional<std::string> client_id_;
    std::optional<std::string> client_secret_key_;
};

}  // namespace lumora::iam
