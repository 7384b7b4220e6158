/*
 * Builds a blocking HTTP client whose requests pass through an adapter to a plain transport, with
 * a retrying one in between when a retry policy is given. The TLS setting is made before the
 * adapter, so a certificate that is refused throws before any transport exists.
 */
#include "lumora/utils/requests_session.hpp"

#include "lumora/utils/deferred_ssl_context.hpp"
#include "platform/http/plain_transport.hpp"

namespace lumora::utils {

namespace http = platform::http;

SSLContextAdapter::SSLContextAdapter(http::TlsSetting tls, std::optional<std::size_t> pool_connections,
                                     std::optional<std::size_t> pool_maxsize,
                                     std::optional<http::RetryPolicy> max_retries, std::optional<bool> pool_block,
                                     http::Sleep sleep) {
    http::TransportOptions options;
    options.tls = std::move(tls);
    // An absent value leaves the default in TransportOptions standing, while a present one
    // replaces it, even when it is zero or false.
    if (pool_connections) options.pool_connections = *pool_connections;
    if (pool_maxsize) options.pool_maxsize = *pool_maxsize;
    if (pool_block) options.pool_block = *pool_block;
    transport_ = http::make_plain_transport(options);
    // The retrying transport wraps the plain one and takes its place in transport_, so
    // handle_request and close go through the outer layer. Without a policy `sleep` is not used.
    if (max_retries) transport_ = std::make_shared<http::RetryingTransport>(transport_, *max_retries, std::move(sleep));
}

http::Response SSLContextAdapter::handle_request(const http::Request& request) {
    return transport_->handle_request(request);
}

std::shared_ptr<http::HttpClient> create_requests_session(RequestsSessionArgs args) {
    auto adapter = std::make_shared<SSLContextAdapter>(ssl_context_when_needed(args.verify_ssl, args.certificate),
                                                       args.pool_connections, args.pool_maxsize, args.max_retries,
                                                       args.pool_block, std::move(args.sleep));
    return std::make_shared<http::HttpClient>(http::HttpClientSettings{}, std::move(adapter));
}

}  // namespace lumora::utils
