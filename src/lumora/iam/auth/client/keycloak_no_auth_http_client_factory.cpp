/*
 * Creates the unauthenticated client on demand; the lock makes simultaneous first callers share
 * one instance, and the URL is read only at that moment.
 */
#include "lumora/iam/auth/client/keycloak_no_auth_http_client_factory.hpp"

namespace lumora::iam {

KeycloakNoAuthHttpClientFactory::KeycloakNoAuthHttpClientFactory(std::shared_ptr<const KeycloakUrl> keycloak_url)
    : keycloak_url_(std::move(keycloak_url)) {}

std::shared_ptr<NoAuthClient> KeycloakNoAuthHttpClientFactory::no_auth_client() {
    std::lock_guard lock(mutex_);
    if (!client_) client_ = std::make_shared<NoAuthClient>(keycloak_url_->url());
    return client_;
}

}  // namespace lumora::iam
