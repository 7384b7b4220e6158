#pragma once
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "lumora/iam/auth/client/auth_client.hpp"
#include "lumora/iam/auth/client/keycloak_no_auth_http_client_factory.hpp"
#include "lumora/iam/auth/token/token_manager.hpp"

namespace lumora::iam {

// Keeps one authenticated shell on the identity server, with the tokens of its token manager, beside the
// unauthenticated one. The class-level factories make the token manager through TokenManager's
// same-named factories, verifying TLS against the system trust store.
class KeycloakHttpClientFactory : public KeycloakNoAuthHttpClientFactory {
public:
    explicit KeycloakHttpClientFactory(std::shared_ptr<TokenManager> token_manager);

    static std::shared_ptr<KeycloakHttpClientFactory> kc_admin_password_grant(
        std::optional<AuthConfig> config = std::nullopt, const std::optional<Environment>& process_env = std::nullopt,
        const std::optional<std::string>& username = std::nullopt,
        const std::optional<std::string>& password = std::nullopt,
        const std::optional<std::string>& client_id = std::nullopt, bool lazy_init = true);
    static std::shared_ptr<KeycloakHttpClientFactory> realm_user_password_grant(
        const std::string& username, const std::string& password, std::optional<AuthConfig> config = std::nullopt,
        const std::optional<std::string>& user_realm = std::nullopt,
        const std::optional<std::string>& client_id = std::nullopt,
        const std::optional<Environment>& process_env = std::nullopt, bool lazy_init = true);
    static std::shared_ptr<KeycloakHttpClientFactory> client_credentials_grant(
        const std::string& client_id, const std::string& client_secret_key,
        std::optional<AuthConfig> config = std::nullopt, const std::optional<std::string>& user_realm = std::nullopt,
        const std::optional<Environment>& process_env = std::nullopt, bool lazy_init = true);

    const std::shared_ptr<TokenManager>& token_manager() const { return token_manager_; }
    // Built on the first call (base URL: the manager's `url`, all else default), the same one ever after.
    std::shared_ptr<AuthClient> auth_client();

private:
    std::shared_ptr<TokenManager> token_manager_;
    std::mutex mutex_;
    std::shared_ptr<AuthClient> auth_client_;
};

}  // namespace lumora::iam
