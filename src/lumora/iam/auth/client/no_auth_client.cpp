/*
 * Splits the options between the general client shell, which keeps headers, cookies and the like,
 * and this class, which keeps the retry settings until a transport is built from them.
 */
#include "lumora/iam/auth/client/no_auth_client.hpp"

namespace lumora::iam {

namespace http = platform::http;

admin::ClientOptions NoAuthClientOptions::shell_options() && {
    return admin::ClientOptions{std::move(cookies),    std::move(headers), timeout,
                                std::move(verify_ssl), follow_redirects,   std::move(client_args)};
}

// The base takes only the shell's fields out of options, so the retry fields are still intact when
// the members below move them.
NoAuthClient::NoAuthClient(std::string base_url, NoAuthClientOptions options)
    : admin::Client(std::move(base_url), std::move(options).shell_options()),
      retry_(std::move(options.retry)),
      connect_retry_wait_(options.connect_retry_wait),
      on_connect_retry_(std::move(options.on_connect_retry)),
      retry_unanswered_(options.retry_unanswered),
      cancel_(std::move(options.cancel)) {}

// Copies the members, since one client may build both a blocking and an asynchronous transport.
// Fields not set here, such as the client certificate, keep their defaults.
RetryTransportArgs NoAuthClient::transport_args() const {
    RetryTransportArgs args;
    args.retry = retry_;
    args.verify = verify_ssl();
    args.connect_retry_wait = connect_retry_wait_;
    args.on_connect_retry = on_connect_retry_;
    args.retry_unanswered = retry_unanswered_;
    args.cancel = cancel_;
    return args;
}

std::shared_ptr<http::Transport> NoAuthClient::make_transport() const {
    return RetryTransportDecorator::http_retry_transport(transport_args());
}

std::shared_ptr<http::AsyncTransport> NoAuthClient::make_async_transport() const {
    return RetryTransportDecorator::http_retry_transport_async(transport_args());
}

}  // namespace lumora::iam
