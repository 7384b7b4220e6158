#pragma once
#include <memory>
#include <mutex>
#include <string>

#include "lumora/iam/auth/client/no_auth_client.hpp"
#include "lumora/iam/auth/token/keycloak_url.hpp"

namespace lumora::iam {

// Keeps one unauthenticated shell for the identity server, built on first use with default settings
// (TLS verified against the system store), so its connections are reused.
class KeycloakNoAuthHttpClientFactory {
public:
    explicit KeycloakNoAuthHttpClientFactory(std::shared_ptr<const KeycloakUrl> keycloak_url);
    virtual ~KeycloakNoAuthHttpClientFactory() = default;

    std::shared_ptr<NoAuthClient> no_auth_client();
    const std::string& server_url() const { return keycloak_url_->url(); }

protected:
    const std::shared_ptr<const KeycloakUrl>& keycloak_url() const { return keycloak_url_; }

private:
    std::shared_ptr<const KeycloakUrl> keycloak_url_;
    std::mutex mutex_;
    std::shared_ptr<NoAuthClient> client_;
};

}  // namespace lumora::iam
