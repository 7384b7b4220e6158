/*
 * Creates factories whose authenticated client draws its tokens from one token manager. Each
 * static function asks TokenManager for a manager of one grant type and wraps it in a new factory.
 * The same manager also gives the base class its server URL, so both clients talk to the same
 * server.
 */
#include "lumora/iam/auth/client/keycloak_http_client_factory.hpp"

namespace lumora::iam {
namespace {

TokenManagerArgs manager_args(std::optional<AuthConfig> config, bool lazy_init) {
    TokenManagerArgs args;
    args.config = std::move(config);
    args.lazy_init = lazy_init;
    return args;
}

}  // namespace

// The base class is initialised before the member, so it has to receive a copy of the pointer;
// moving it there would leave token_manager_ null.
KeycloakHttpClientFactory::KeycloakHttpClientFactory(std::shared_ptr<TokenManager> token_manager)
    : KeycloakNoAuthHttpClientFactory(token_manager), token_manager_(std::move(token_manager)) {}

std::shared_ptr<KeycloakHttpClientFactory> KeycloakHttpClientFactory::kc_admin_password_grant(
    std::optional<AuthConfig> config, const std::optional<Environment>& process_env,
    const std::optional<std::string>& username, const std::optional<std::string>& password,
    const std::optional<std::string>& client_id, bool lazy_init) {
    return std::make_shared<KeycloakHttpClientFactory>(TokenManager::kc_admin_password_grant(
        process_env, username, password, client_id, manager_args(std::move(config), lazy_init)));
}

std::shared_ptr<KeycloakHttpClientFactory> KeycloakHttpClientFactory::realm_user_password_grant(
    const std::string& username, const std::string& password, std::optional<AuthConfig> config,
    const std::optional<std::string>& user_realm, const std::optional<std::string>& client_id,
    const std::optional<Environment>& process_env, bool lazy_init) {
    // TokenManager takes these arguments in another order than this function does. The realm and
    // the client id have the same type, so swapping them would still compile.
    return std::make_shared<KeycloakHttpClientFactory>(TokenManager::realm_user_password_grant(
        username, password, user_realm, process_env, client_id, manager_args(std::move(config), lazy_init)));
}

std::shared_ptr<KeycloakHttpClientFactory> KeycloakHttpClientFactory::client_credentials_grant(
    const std::string& client_id, const std::string& client_secret_key, std::optional<AuthConfig> config,
    const std::optional<std::string>& user_realm, const std::optional<Environment>& process_env, bool lazy_init) {
    return std::make_shared<KeycloakHttpClientFactory>(TokenManager::client_credentials_grant(
        client_id, client_secret_key, user_realm, process_env, manager_args(std::move(config), lazy_init)));
}

std::shared_ptr<AuthClient> KeycloakHttpClientFactory::auth_client() {
    std::lock_guard lock(mutex_);
    // The lock keeps two first callers from building two clients. This mutex is separate from the
    // base class's own, so building one client does not hold up the other.
    if (!auth_client_) auth_client_ = std::make_shared<AuthClient>(token_manager_->url(), token_manager_);
    return auth_client_;
}

}  // namespace lumora::iam
