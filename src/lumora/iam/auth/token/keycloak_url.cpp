/*
 * Fixes the identity server's base URL at construction, from given or default settings.
 */
#include "lumora/iam/auth/token/keycloak_url.hpp"

#include <stdexcept>

namespace lumora::iam {
namespace {

std::string without_one_trailing_slash(std::string url) {
    if (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

}  // namespace

// config_ must stay declared before url_, since members initialize in declaration order and url_
// reads config_.
KeycloakUrl::KeycloakUrl(std::optional<AuthConfig> config)
    : config_(config ? std::move(*config) : AuthConfig()),
      url_(without_one_trailing_slash(config_.KEYCLOAK_BASE_URL())) {
    if (url_.empty()) throw std::invalid_argument("KeycloakUrl requires a non-empty URL");
}

}  // namespace lumora::iam
