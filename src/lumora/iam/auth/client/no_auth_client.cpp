#include "lumora/iam/auth/client/no_auth_client.hpp"

namespace lumora::iam {

namespace http = platform::http;

NoAuthClient::NoAuthClient(std::string base_url, NoAuthClientOptions options)
    : admin::Client(std::move(base_url),
                    admin::ClientOptions{options.raise_on_unexpected_status, std::move(options.cookies),
                                         std::move(options.headers), options.timeout, std::move(options.verify_ssl),
                                         options.follow_redirects, std::move(options.client_args)}),
      retry_(std::move(options.retry)),
      connect_retry_wait_(options.connect_retry_wait) {}

RetryTransportArgs NoAuthClient::transport_args() const {
    RetryTransportArgs args;
    args.retry = retry_;
    args.verify = verify_ssl();
    args.connect_retry_wait = connect_retry_wait_;
    return args;
}

std::shared_ptr<http::Transport> NoAuthClient::make_transport() const {
    return RetryTransportDecorator::http_retry_transport(transport_args());
}

std::shared_ptr<http::AsyncTransport> NoAuthClient::make_async_transport() const {
    return RetryTransportDecorator::http_retry_transport_async(transport_args());
}

}  // namespace lumora::iam
