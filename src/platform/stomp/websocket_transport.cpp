// The ws transport, and the choice between it and the wss one.
#include "platform/stomp/websocket_transport.hpp"

#include <fmt/format.h>

#include "platform/stomp/beast_transport.hpp"

namespace platform::stomp {
namespace {

namespace bt = beast_transport;

// The layer bt::Transport is built with for plain ws: the WebSocket stream sits directly on the
// TCP stream, with nothing in between.
struct PlainLayer {
    using Stream = bt::beast::tcp_stream;

    bt::websocket::stream<Stream> make_stream(bt::asio::io_context& io, const WebSocketEndpoint&) {
        return bt::websocket::stream<Stream>(io);
    }
    // Plain ws has no handshake to wait for, so done runs with an empty error before this call
    // returns.
    void async_secure(Stream&, const WebSocketEndpoint&, WebSocketTransport::Completion done) { done({}); }
};

}  // namespace

std::string TunnelProxy::url() const {
    return fmt::format("http://{}:{}", host.find(':') == std::string::npos ? host : "[" + host + "]", port);
}

std::string WebSocketEndpoint::url() const {
    return fmt::format("{}://{}:{}{}", tls_context ? "wss" : "ws", host, port, path);
}

std::shared_ptr<WebSocketTransport> make_websocket_transport(boost::asio::io_context& io, WebSocketEndpoint endpoint) {
    if (endpoint.tls_context) {
        return bt::make_tls(io, std::move(endpoint));
    }
    return std::make_shared<bt::Transport<PlainLayer>>(io, std::move(endpoint));
}

}  // namespace platform::stomp
