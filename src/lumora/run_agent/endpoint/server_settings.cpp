#include "lumora/run_agent/endpoint/server_settings.hpp"

#include "lumora/iam/auth/auth_config.hpp"
#include "platform/log/secrets.hpp"

namespace lumora::run_agent {

TlsSettings tls_settings(const SettingsMap& config) {
    const auto verify = config.find("verify_ssl");
    const auto certificate = config.find("certificate");
    return {verify != config.end() && verify->second == "1",
            certificate == config.end() ? std::nullopt : std::optional<std::string>(certificate->second)};
}

std::shared_ptr<iam::TokenManager> create_token_manager(const SettingsMap& config,
                                                        platform::http::SslContextPtr tls_context,
                                                        iam::NoAuthClientOptions client_options) {
    const auto auth_config = iam::AuthConfig::from_token_url(config.at("token_url"));
    const std::string& client_secret = config.at("qte_client_secret");
    platform::log::register_secret(client_secret);
    iam::TokenManagerArgs token_args;
    token_args.config = auth_config;
    token_args.lazy_init = true;
    token_args.verify_ssl = std::move(tls_context);
    token_args.client_options = std::move(client_options);
    return iam::TokenManager::client_credentials_grant(
        config.at("qte_client_id"), client_secret, auth_config.KEYCLOAK_REALM(), std::nullopt, std::move(token_args));
}

}  // namespace lumora::run_agent
