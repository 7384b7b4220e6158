// The wss transport: TLS between TCP and the WebSocket.
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <optional>

#include "platform/stomp/beast_transport.hpp"

namespace platform::stomp::beast_transport {
namespace {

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

class TlsLayer {
public:
    using Stream = beast::ssl_stream<beast::tcp_stream>;

    websocket::stream<Stream> make_stream(asio::io_context& io, const WebSocketEndpoint& endpoint) {
        SSL_CTX_up_ref(endpoint.tls_context);  // asio::ssl::context frees the handle it is given
        context_.emplace(endpoint.tls_context);
        return websocket::stream<Stream>(io, *context_);
    }

    void async_secure(Stream& stream, const WebSocketEndpoint& endpoint, WebSocketTransport::Completion done) {
        expect_peer_name(stream.native_handle(), endpoint.host);
        stream.async_handshake(asio::ssl::stream_base::client,
                               [url = endpoint.url(), done = std::move(done)](beast::error_code error) {
                                   done(error ? describe_error("TLS handshake with " + url, error) : std::string());
                               });
    }

private:
    std::optional<asio::ssl::context> context_;  // outlives the stream that uses it
};

}  // namespace

std::shared_ptr<WebSocketTransport> make_tls(asio::io_context& io, WebSocketEndpoint endpoint) {
    return std::make_shared<Transport<TlsLayer>>(io, std::move(endpoint));
}

}  // namespace platform::stomp::beast_transport
