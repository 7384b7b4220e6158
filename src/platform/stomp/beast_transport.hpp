#pragma once
// The WebSocket transport over Boost.Beast, for one lower layer: plain TCP or TLS. Each layer instantiates it in
// a translation unit of its own, the two costliest of the build, so that they compile side by side.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "platform/stomp/proxy_tunnel.hpp"
#include "platform/stomp/websocket_transport.hpp"

namespace platform::stomp::beast_transport {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

inline constexpr std::chrono::seconds CLOSE_TIMEOUT{5};
// Read in parts of this size: the STOMP reader above limits what it keeps, so a large message costs no more.
inline constexpr std::size_t READ_SIZE = 64 * 1024;
// Write in parts of this size (WebSocket fragments of one message), each one progress of the write.
inline constexpr std::size_t WRITE_SIZE = 64 * 1024;

inline std::string describe_error(std::string_view step, const beast::error_code& error) {
    return fmt::format("{} failed: {}", step, error.message());
}

// `Layer` is what lies between the TCP stream and the WebSocket: its `Stream` type, `make_stream(io, endpoint)`
// and `async_secure(stream, endpoint, done)`, which readies a connected stream for the upgrade. The layer is
// a member that outlives the stream, so the stream may refer to what the layer holds.
template <class Layer>
class Transport final : public WebSocketTransport, public std::enable_shared_from_this<Transport<Layer>> {
public:
    Transport(asio::io_context& io, WebSocketEndpoint endpoint)
        : endpoint_(std::move(endpoint)), resolver_(io), ws_(layer_.make_stream(io, endpoint_)) {
        ws_.read_message_max(0);  // no limit here: see READ_SIZE
        ws_.binary(true);
    }

    void async_open(std::chrono::milliseconds timeout, Completion done) override {
        auto self = this->shared_from_this();
        // Through a proxy, the TCP connection goes to the proxy; names and certificates stay the server's.
        const auto& proxy = endpoint_.proxy;
        const std::string peer = proxy ? "proxy " + proxy->url() : endpoint_.url();
        resolver_.async_resolve(
            proxy ? proxy->host : endpoint_.host, std::to_string(proxy ? proxy->port : endpoint_.port),
            [self, timeout, peer, done = std::move(done)](beast::error_code error,
                                                          tcp::resolver::results_type results) {
                if (error) {
                    return done(describe_error("Resolving the host of " + peer, error));
                }
                beast::get_lowest_layer(self->ws_).expires_after(timeout);
                beast::get_lowest_layer(self->ws_).async_connect(
                    results, [self, timeout, peer, done](beast::error_code error, const tcp::endpoint&) {
                        if (error) {
                            return done(describe_error("TCP connect to " + peer, error));
                        }
                        // A reply is an ACK and a SEND written back to back: with Nagle's algorithm the
                        // second waits for the broker's delayed acknowledgement of the first (40 ms).
                        beast::error_code ignored;
                        beast::get_lowest_layer(self->ws_).socket().set_option(tcp::no_delay(true), ignored);
                        self->tunnel_then_secure(timeout, done);
                    });
            });
    }

    void async_read(ReadCompletion done) override {
        auto self = this->shared_from_this();
        ws_.async_read_some(buffer_, READ_SIZE,
                            [self, done = std::move(done)](beast::error_code error, std::size_t size) {
                                if (error) {
                                    return done(self->describe_read_error(error), {});
                                }
                                std::string message = beast::buffers_to_string(self->buffer_.data());
                                self->buffer_.consume(size);
                                done({}, std::move(message));
                            });
    }

    void async_write(std::string message, Completion done) override {
        write_progress_ = std::chrono::steady_clock::now();
        write_part(std::make_shared<std::string>(std::move(message)), 0, std::move(done));
    }

    std::chrono::steady_clock::time_point write_progress() const override { return write_progress_; }

    void async_close(Completion done) override {
        auto self = this->shared_from_this();
        ws_.async_close(websocket::close_code::normal, [self, done = std::move(done)](beast::error_code error) {
            done(error ? describe_error("WebSocket close", error) : std::string());
        });
    }

    void abort() override {
        resolver_.cancel();
        beast::get_lowest_layer(ws_).close();
    }

private:
    void tunnel_then_secure(std::chrono::milliseconds timeout, Completion done) {
        if (!endpoint_.proxy) {
            return secure_then_upgrade(timeout, std::move(done));
        }
        auto self = this->shared_from_this();
        async_open_tunnel(beast::get_lowest_layer(ws_), endpoint_, [self, timeout, done](std::string error) {
            if (!error.empty()) {
                return done(std::move(error));
            }
            self->secure_then_upgrade(timeout, done);
        });
    }

    void write_part(std::shared_ptr<std::string> data, std::size_t offset, Completion done) {
        const std::size_t size = std::min(WRITE_SIZE, data->size() - offset);
        const bool last = offset + size == data->size();
        auto self = this->shared_from_this();
        ws_.async_write_some(
            last, asio::buffer(data->data() + offset, size),
            [self, data, offset, size, last, done = std::move(done)](beast::error_code error, std::size_t) mutable {
                if (error) return done(describe_error("WebSocket write", error));
                self->write_progress_ = std::chrono::steady_clock::now();
                if (last) return done({});
                self->write_part(std::move(data), offset + size, std::move(done));
            });
    }

    void secure_then_upgrade(std::chrono::milliseconds timeout, Completion done) {
        auto self = this->shared_from_this();
        layer_.async_secure(ws_.next_layer(), endpoint_, [self, timeout, done](std::string error) {
            if (!error.empty()) {
                return done(std::move(error));
            }
            self->upgrade(timeout, done);
        });
    }

    void upgrade(std::chrono::milliseconds timeout, Completion done) {
        // From here on the WebSocket layer keeps its own time limits.
        beast::get_lowest_layer(ws_).expires_never();
        websocket::stream_base::timeout limits{};
        limits.handshake_timeout = timeout;
        limits.idle_timeout = websocket::stream_base::none();
        limits.keep_alive_pings = false;
        ws_.set_option(limits);
        ws_.set_option(websocket::stream_base::decorator([](websocket::request_type& request) {
            request.set(beast::http::field::sec_websocket_protocol, "v12.stomp");
        }));
        auto self = this->shared_from_this();
        ws_.async_handshake(fmt::format("{}:{}", endpoint_.host, endpoint_.port), endpoint_.path,
                            [self, done = std::move(done)](beast::error_code error) {
                                if (error) {
                                    return done(describe_error("WebSocket upgrade at " + self->endpoint_.url(), error));
                                }
                                // The closing handshake must not hold up a disconnection for long.
                                websocket::stream_base::timeout limits{};
                                limits.handshake_timeout = CLOSE_TIMEOUT;
                                limits.idle_timeout = websocket::stream_base::none();
                                limits.keep_alive_pings = false;
                                self->ws_.set_option(limits);
                                done({});
                            });
    }

    std::string describe_read_error(const beast::error_code& error) {
        if (error == websocket::error::closed) {
            const auto& reason = ws_.reason();
            return fmt::format("closed by the peer with code {} '{}'", static_cast<int>(reason.code),
                               std::string(reason.reason.c_str()));
        }
        return describe_error("WebSocket read", error);
    }

    WebSocketEndpoint endpoint_;
    tcp::resolver resolver_;
    Layer layer_;
    websocket::stream<typename Layer::Stream> ws_;
    beast::flat_buffer buffer_;
    std::chrono::steady_clock::time_point write_progress_;
};

// The wss transport; the ws one is made beside make_websocket_transport.
std::shared_ptr<WebSocketTransport> make_tls(asio::io_context& io, WebSocketEndpoint endpoint);

}  // namespace platform::stomp::beast_transport
