#include "lumora/utils/requests_session.hpp"

#include "platform/http/plain_transport.hpp"
#include "platform/tls/client_context.hpp"

namespace lumora::utils {

namespace http = platform::http;

SSLContextAdapter::SSLContextAdapter(http::SslContextPtr context, std::optional<std::size_t> pool_connections,
                                     std::optional<std::size_t> pool_maxsize,
                                     std::optional<http::RetryPolicy> max_retries, std::optional<bool> pool_block,
                                     http::Sleep sleep)
    : context_(std::move(context)) {
    http::TransportOptions options;
    options.tls = context_;
    if (pool_connections) options.pool_connections = *pool_connections;
    if (pool_maxsize) options.pool_maxsize = *pool_maxsize;
    if (pool_block) options.pool_block = *pool_block;
    transport_ = http::make_plain_transport(options);
    if (max_retries) transport_ = std::make_shared<http::RetryingTransport>(transport_, *max_retries, std::move(sleep));
}

http::Response SSLContextAdapter::handle_request(const http::Request& request) {
    return transport_->handle_request(request);
}

std::shared_ptr<http::HttpClient> create_requests_session(RequestsSessionArgs args) {
    auto adapter = std::make_shared<SSLContextAdapter>(
        platform::tls::create_ssl_context(args.verify_ssl, args.certificate), args.pool_connections, args.pool_maxsize,
        args.max_retries, args.pool_block, std::move(args.sleep));
    return std::make_shared<http::HttpClient>(http::HttpClientSettings{}, std::move(adapter));
}

}  // namespace lumora::utils
