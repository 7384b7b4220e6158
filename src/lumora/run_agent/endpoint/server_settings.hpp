#pragma once
#include <memory>
#include <optional>
#include <string>

#include "lumora/iam/auth/token/token_manager.hpp"
#include "lumora/run_agent/common/settings_map.hpp"
#include "platform/http/tls.hpp"

namespace lumora::run_agent {

// What the settings map says about reaching the server: whether certificates are verified (only the exact
// text "1" turns it on) and the PEM text of the certificate authorities to trust instead of the system's.
struct TlsSettings {
    bool verify = true;
    std::optional<std::string> certificate;
};
TlsSettings tls_settings(const SettingsMap& config);

// One warning on the agent's logger for each setting that lets others read or pose as the servers:
// verify_ssl off, a token_url or host_url with http://. The connections still go as the settings say.
void warn_about_insecure_settings(const SettingsMap& config);

// The token source of the settings' service account: the client-credentials grant at the settings'
// token_url over `tls_context`, requesting its first token when first asked. The identity library's
// process-wide settings are read here, so that a bad one ends the start-up with its own message.
// `client_options` shape the token requests (their TLS setting is replaced).
std::shared_ptr<iam::TokenManager> create_token_manager(const SettingsMap& config,
                                                        platform::http::SslContextPtr tls_context,
                                                        iam::NoAuthClientOptions client_options = {});

}  // namespace lumora::run_agent
