#pragma once
#include <boost/beast/core/tcp_stream.hpp>

#include "platform/stomp/websocket_transport.hpp"

namespace platform::stomp::beast_transport {

// Asks the proxy at the other end of `stream` for a tunnel to the endpoint's host and port (HTTP CONNECT, with
// basic credentials when the proxy names a user). `done` gets "" once the tunnel stands, else what failed: a
// refusal names the proxy's status and reason. `stream` must outlive the exchange.
void async_open_tunnel(boost::beast::tcp_stream& stream, const WebSocketEndpoint& endpoint,
                       WebSocketTransport::Completion done);

}  // namespace platform::stomp::beast_transport
