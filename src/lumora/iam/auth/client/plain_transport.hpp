#pragma once
#include <memory>
#include <optional>

#include "platform/http/tls.hpp"
#include "platform/http/transport.hpp"
#include "platform/http/transport_options.hpp"
#include "platform/http/wait.hpp"

namespace lumora::iam {

// Settings of the connection-level transport at the bottom of the library's transport chains.
struct PlainTransportArgs {
    platform::http::TlsSetting verify = true;
    std::optional<platform::http::ClientCertificate> cert;
    // HTTP/1.1 is always spoken; HTTP/2 only when allowed as well.
    bool http1 = true;
    bool http2 = false;
    bool trust_env = true;
    // First wait between connection retries.
    platform::http::Seconds connect_retry_wait{0.5};
    platform::http::ConnectRetryObserver on_connect_retry;
    // See platform::http::TransportOptions.
    bool retry_unanswered = false;
    std::stop_token cancel;
};

// A plain transport that tries a connection that could not be established `connect_retries` more times.
std::shared_ptr<platform::http::Transport> make_plain_transport(const PlainTransportArgs& args, int connect_retries);
std::shared_ptr<platform::http::AsyncTransport> make_plain_async_transport(const PlainTransportArgs& args,
                                                                           int connect_retries);

}  // namespace lumora::iam
