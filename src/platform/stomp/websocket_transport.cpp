// The only translation unit that instantiates Boost.Beast's WebSocket and TLS stream templates.
#include "platform/stomp/websocket_transport.hpp"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <fmt/format.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <optional>
#include <type_traits>

namespace platform::stomp {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

constexpr std::chrono::seconds CLOSE_TIMEOUT{5};
// Read in parts of this size: the STOMP reader above limits what it keeps, so a large message costs no more.
constexpr std::size_t READ_SIZE = 64 * 1024;

using PlainStream = websocket::stream<beast::tcp_stream>;
using TlsStream = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

std::string describe_error(std::string_view step, const beast::error_code& error) {
    return fmt::format("{} failed: {}", step, error.message());
}


// The server certificate must name the host we dialled (an IP literal is checked against the IP SAN).
void expect_peer_name(SSL* ssl, const std::string& host) {
    beast::error_code ignored;
    if (asio::ip::make_address(host, ignored); !ignored) {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str());
        return;
    }
    SSL_set_tlsext_host_name(ssl, host.c_str());
    SSL_set1_host(ssl, host.c_str());
}

template <class Stream>
class BeastTransport final : public WebSocketTransport, public std::enable_shared_from_this<BeastTransport<Stream>> {
public:
    static constexpr bool uses_tls = std::is_same_v<Stream, TlsStream>;

    BeastTransport(asio::io_context& io, WebSocketEndpoint endpoint)
        : endpoint_(std::move(endpoint)),
          resolver_(io),
          ws_(make_stream(io)) {
        ws_.read_message_max(0);  // no limit here: see READ_SIZE
        ws_.binary(true);
    }

    void async_open(std::chrono::milliseconds timeout, Completion done) override {
        auto self = this->shared_from_this();
        resolver_.async_resolve(
            endpoint_.host, std::to_string(endpoint_.port),
            [self, timeout, done = std::move(done)](beast::error_code error, tcp::resolver::results_type results) {
                if (error) {
                    return done(describe_error("Resolving " + self->endpoint_.host, error));
                }
                beast::get_lowest_layer(self->ws_).expires_after(timeout);
                beast::get_lowest_layer(self->ws_).async_connect(
                    results, [self, timeout, done](beast::error_code error, const tcp::endpoint&) {
                        if (error) {
                            return done(describe_error("TCP connect to " + self->endpoint_.url(), error));
                        }
                        // A reply is an ACK and a SEND written back to back: with Nagle's algorithm the
                        // second waits for the broker's delayed acknowledgement of the first (40 ms).
                        beast::error_code ignored;
                        beast::get_lowest_layer(self->ws_).socket().set_option(tcp::no_delay(true), ignored);
                        self->secure_then_upgrade(timeout, done);
                    });
            });
    }

    void async_read(ReadCompletion done) override {
        auto self = this->shared_from_this();
        ws_.async_read_some(buffer_, READ_SIZE, [self, done = std::move(done)](beast::error_code error, std::size_t size) {
            if (error) {
                return done(self->describe_read_error(error), {});
            }
            std::string message = beast::buffers_to_string(self->buffer_.data());
            self->buffer_.consume(size);
            done({}, std::move(message));
        });
    }

    void async_write(std::string message, Completion done) override {
        auto self = this->shared_from_this();
        auto data = std::make_shared<std::string>(std::move(message));
        ws_.async_write(asio::buffer(*data), [self, data, done = std::move(done)](beast::error_code error, std::size_t) {
            done(error ? describe_error("WebSocket write", error) : std::string());
        });
    }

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
    Stream make_stream(asio::io_context& io) {
        if constexpr (uses_tls) {
            SSL_CTX_up_ref(endpoint_.tls_context);  // asio::ssl::context frees the handle it is given
            tls_context_.emplace(endpoint_.tls_context);
            return Stream(io, *tls_context_);
        } else {
            return Stream(io);
        }
    }

    void secure_then_upgrade(std::chrono::milliseconds timeout, Completion done) {
        if constexpr (uses_tls) {
            expect_peer_name(ws_.next_layer().native_handle(), endpoint_.host);
            auto self = this->shared_from_this();
            ws_.next_layer().async_handshake(asio::ssl::stream_base::client,
                                             [self, timeout, done](beast::error_code error) {
                                                 if (error) {
                                                     return done(describe_error(
                                                         "TLS handshake with " + self->endpoint_.url(), error));
                                                 }
                                                 self->upgrade(timeout, done);
                                             });
        } else {
            upgrade(timeout, std::move(done));
        }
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
    std::optional<asio::ssl::context> tls_context_;  // wss only; outlives the stream that uses it
    Stream ws_;
    beast::flat_buffer buffer_;
};

}  // namespace

std::string WebSocketEndpoint::url() const {
    return fmt::format("{}://{}:{}{}", tls_context ? "wss" : "ws", host, port, path);
}

std::shared_ptr<WebSocketTransport> make_websocket_transport(asio::io_context& io, WebSocketEndpoint endpoint) {
    if (endpoint.tls_context) {
        return std::make_shared<BeastTransport<TlsStream>>(io, std::move(endpoint));
    }
    return std::make_shared<BeastTransport<PlainStream>>(io, std::move(endpoint));
}

}  // namespace platform::stomp
