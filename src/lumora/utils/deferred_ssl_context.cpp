/*
 * Chooses between a context built at once from certificate text and a holder whose callback builds
 * one later. An empty certificate string counts as none and takes the later path.
 */
#include "lumora/utils/deferred_ssl_context.hpp"

#include <memory>

#include "platform/tls/client_context.hpp"

namespace lumora::utils {

platform::http::TlsSetting ssl_context_when_needed(bool verify_ssl, const std::optional<std::string>& certificate) {
    if (certificate && !certificate->empty()) return platform::tls::create_ssl_context(verify_ssl, certificate);
    return std::make_shared<platform::http::DeferredSslContext>(
        verify_ssl, [verify_ssl] { return platform::tls::create_ssl_context(verify_ssl); });
}

}  // namespace lumora::utils
