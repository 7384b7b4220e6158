#pragma once
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "platform/http/http_client.hpp"
#include "platform/http/retry.hpp"
#include "platform/http/tls.hpp"
#include "platform/http/transport.hpp"

namespace lumora::utils {

// The blocking transport of the agent's shared HTTP client: every TLS connection it opens uses the context
// of `tls`; pool sizes, retry policy and pool blocking are those of the plain transport (absent =
// its defaults: 10 connections, 10 handles, not blocking, no retries).
class SSLContextAdapter : public platform::http::Transport {
public:
    SSLContextAdapter(platform::http::TlsSetting tls, std::optional<std::size_t> pool_connections = std::nullopt,
                      std::optional<std::size_t> pool_maxsize = std::nullopt,
                      std::optional<platform::http::RetryPolicy> max_retries = std::nullopt,
                      std::optional<bool> pool_block = std::nullopt,
                      platform::http::Sleep sleep = platform::http::sleep_for);

    platform::http::Response handle_request(const platform::http::Request& request) override;
    void close() override { transport_->close(); }

private:
    std::shared_ptr<platform::http::Transport> transport_;
};

struct RequestsSessionArgs {
    bool verify_ssl = true;
    std::optional<std::string> certificate;
    std::optional<std::size_t> pool_connections;
    std::optional<std::size_t> pool_maxsize;
    std::optional<platform::http::RetryPolicy> max_retries;
    std::optional<bool> pool_block;
    // The wait between retries (tests pass one that does not sleep).
    platform::http::Sleep sleep = platform::http::sleep_for;
};

// A blocking client with connection reuse whose TLS context is create_ssl_context(verify_ssl, certificate),
// built by the first TLS connection when it trusts the system's store (see ssl_context_when_needed), and
// whose retry policy applies to http and https URLs alike. Throws what create_ssl_context throws for a
// certificate setting.
std::shared_ptr<platform::http::HttpClient> create_requests_session(RequestsSessionArgs args = {});

}  // namespace lumora::utils
