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

// The token source of the settings' service account: the client-credentials grant at the settings'
// token_url over `tls_context`, requesting its first token when first asked. The client secret is kept
// out of every log from here on. `client_options` shape the token requests (their TLS setting is replaced).
std::shared_ptr<iam::TokenManager> create_token_manager(const SettingsMap& config,
                                                        platform::http::SslContextPtr tls_context,
                                                        iam::NoAuthClientOptions client_options = {});

}  // namespace lumora::run_agent
