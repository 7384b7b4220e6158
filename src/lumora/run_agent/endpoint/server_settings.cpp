/*
 * Reads the text settings that concern the server connection and turns them into TLS choices,
 * start-up warnings and a token manager. The warning about certificates goes through tls_settings,
 * so it follows the same reading of verify_ssl as the connections do. Nothing here changes the
 * settings map.
 */
#include "lumora/run_agent/endpoint/server_settings.hpp"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "lumora/iam/auth/auth_config.hpp"
#include "lumora/run_agent/common/agent_logger.hpp"
#include "lumora/run_agent/status/agent_metrics.hpp"

namespace lumora::run_agent {
namespace {

bool is_plain_http(const SettingsMap& config, const char* key) {
    constexpr std::string_view SCHEME = "http://";
    auto it = config.find(key);
    if (it == config.end() || it->second.size() < SCHEME.size()) return false;
    return std::equal(SCHEME.begin(), SCHEME.end(), it->second.begin(), [](char wanted, char given) {
        return wanted == std::tolower(static_cast<unsigned char>(given));
    });
}

}  // namespace

TlsSettings tls_settings(const SettingsMap& config) {
    const auto verify = config.find("verify_ssl");
    const auto certificate = config.find("certificate");
    // A missing verify_ssl turns verification off despite the struct's default of true, and so
    // does a text such as "true". An empty certificate entry remains a present, empty text and is
    // not the same as a missing one.
    return {verify != config.end() && verify->second == "1",
            certificate == config.end() ? std::nullopt : std::optional<std::string>(certificate->second)};
}

void warn_about_insecure_settings(const SettingsMap& config) {
    if (!tls_settings(config).verify) {
        agent_logger().warn(
            "Setting [verify_ssl] is off: the certificates of the ZAT server and the identity server are not "
            "verified, so anyone on the way can pose as them");
    }
    if (is_plain_http(config, "token_url")) {
        agent_logger().warn(
            "Setting [token_url] is an http:// URL: the client secret and the access tokens travel unencrypted");
    }
    if (is_plain_http(config, "host_url")) {
        agent_logger().warn(
            "Setting [host_url] is an http:// URL: the access token, requests and replies travel unencrypted");
    }
}

std::shared_ptr<iam::TokenManager> create_token_manager(const SettingsMap& config,
                                                        platform::http::SslContextPtr tls_context,
                                                        iam::NoAuthClientOptions client_options) {
    iam::AuthConfig::process_settings();
    // The lookups with at() throw std::out_of_range when the setting is missing, so token_url and
    // the two client settings must be in the map.
    const auto auth_config = iam::AuthConfig::from_token_url(config.at("token_url"));
    iam::TokenManagerArgs token_args;
    token_args.config = auth_config;
    token_args.lazy_init = true;
    token_args.verify_ssl = std::move(tls_context);
    token_args.client_options = std::move(client_options);
    // A failed request counts in both metrics: five requests of which two fail give 5 fetches and
    // 2 failures.
    token_args.on_token_request = [](bool succeeded) {
        status::agent_metrics().token_fetches.add();
        if (!succeeded) status::agent_metrics().token_fetch_failures.add();
    };
    // The realm is read from the local auth_config, which stays intact because token_args received
    // a copy before being moved away.
    return iam::TokenManager::client_credentials_grant(config.at("qte_client_id"), config.at("qte_client_secret"),
                                                       auth_config.KEYCLOAK_REALM(), std::nullopt,
                                                       std::move(token_args));
}

}  // namespace lumora::run_agent
