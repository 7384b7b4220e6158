#pragma once
#include <optional>
#include <string>

#include "lumora/iam/auth/auth_config.hpp"

namespace lumora::iam {

// Holds the identity-server settings and the server's base URL taken from them.
class KeycloakUrl {
public:
    // Without settings, makes them from the environment. Throws std::invalid_argument when the base URL
    // is empty.
    explicit KeycloakUrl(std::optional<AuthConfig> config = std::nullopt);
    virtual ~KeycloakUrl() = default;

    // KEYCLOAK_BASE_URL without one trailing "/".
    const std::string& url() const { return url_; }
    const AuthConfig& config() const { return config_; }

private:
    AuthConfig config_;
    std::string url_;
};

}  // namespace lumora::iam
