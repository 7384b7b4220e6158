/*
 * Translates the library's transport settings into the platform's options and has the platform
 * build the blocking or the asynchronous transport. Both kinds go through the same translation, so
 * a setting added there reaches both.
 */
#include "lumora/iam/auth/client/plain_transport.hpp"

#include "platform/http/plain_transport.hpp"

namespace lumora::iam {
namespace {

namespace http = platform::http;

http::TransportOptions transport_options(const PlainTransportArgs& args, int connect_retries) {
    http::TransportOptions options;
    options.tls = args.verify;
    options.cert = args.cert;
    options.http2 = args.http2;
    options.trust_env = args.trust_env;
    // The count is a separate parameter because the callers keep it in different places: one in
    // its RetrySettings, the other directly in its arguments.
    options.retries = connect_retries;
    options.connect_retry_wait = args.connect_retry_wait;
    options.on_connect_retry = args.on_connect_retry;
    options.retry_unanswered = args.retry_unanswered;
    options.cancel = args.cancel;
    return options;
}

}  // namespace

std::shared_ptr<http::Transport> make_plain_transport(const PlainTransportArgs& args, int connect_retries) {
    return http::make_plain_transport(transport_options(args, connect_retries));
}

std::shared_ptr<http::AsyncTransport> make_plain_async_transport(const PlainTransportArgs& args, int connect_retries) {
    return http::make_plain_async_transport(transport_options(args, connect_retries));
}

}  // namespace lumora::iam
