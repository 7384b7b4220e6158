/*
 * Asks an HTTP proxy for a tunnel over an already connected stream: async_open_tunnel builds and
 * writes the CONNECT request, and its handler passes on to read_answer, which judges the response
 * header. Both steps share one Exchange, kept alive by the handlers, and `done` is called once,
 * with an empty string for success or a description of the failure.
 */
#include "platform/stomp/proxy_tunnel.hpp"

#include <boost/beast/http.hpp>
#include <fmt/format.h>
#include <openssl/evp.h>

#include <memory>

#include "platform/stomp/beast_transport.hpp"

namespace platform::stomp::beast_transport {
namespace {

namespace http = beast::http;

std::string base64(std::string_view text) {
    // Four characters for each started group of three bytes, plus the NUL that EVP_EncodeBlock
    // appends. Five bytes of text need 4 * 2 + 1 = 9; the call returns 8 without the NUL, and the
    // resize cuts it off.
    std::string out(4 * ((text.size() + 2) / 3) + 1, '\0');
    const int size = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                     reinterpret_cast<const unsigned char*>(text.data()),
                                     static_cast<int>(text.size()));
    out.resize(static_cast<std::size_t>(size));
    return out;
}

// An IPv6 literal needs brackets to keep its colons apart from the port's: "::1" with port 443
// becomes "[::1]:443".
std::string authority(const std::string& host, std::uint16_t port) {
    return fmt::format("{}:{}", host.find(':') == std::string::npos ? host : "[" + host + "]", port);
}

// What lives until the proxy's answer is read.
struct Exchange {
    // Beast's asynchronous calls keep references to the request, buffer and parser, so these must
    // stay at one address until the handlers have run.
    http::request<http::empty_body> request;
    beast::flat_buffer buffer;
    http::response_parser<http::empty_body> parser;
    std::string proxy;
    std::string target;
};

void read_answer(beast::tcp_stream& stream, std::shared_ptr<Exchange> exchange, WebSocketTransport::Completion done) {
    // The handler copies `exchange` instead of moving it, because the other arguments of the same
    // call still read through the pointer.
    http::async_read_header(
        stream, exchange->buffer, exchange->parser,
        [exchange, done = std::move(done)](beast::error_code error, std::size_t) {
            if (error) return done(describe_error("Reading the answer of proxy " + exchange->proxy, error));
            const auto& answer = exchange->parser.get();
            // Integer division accepts every 2xx status: 200 gives 2, while 407 gives 4 and is
            // reported as a refusal.
            if (answer.result_int() / 100 != 2) {
                return done(fmt::format("Proxy {} refused CONNECT {}: {} {}", exchange->proxy, exchange->target,
                                        answer.result_int(), std::string(answer.reason())));
            }
            // Neither TLS nor the WebSocket upgrade lets the server speak first: bytes here are no tunnel.
            if (exchange->buffer.size() != 0) {
                return done(
                    fmt::format("Proxy {} sent data after accepting CONNECT {}", exchange->proxy, exchange->target));
            }
            done({});
        });
}

}  // namespace

void async_open_tunnel(beast::tcp_stream& stream, const WebSocketEndpoint& endpoint,
                       WebSocketTransport::Completion done) {
    // endpoint.proxy must be set, as it is dereferenced unchecked. The endpoint is read only
    // before this function returns; what the handlers need is copied into the exchange.
    const TunnelProxy& proxy = *endpoint.proxy;
    auto exchange = std::make_shared<Exchange>();
    exchange->proxy = proxy.url();
    exchange->target = authority(endpoint.host, endpoint.port);
    exchange->request = {http::verb::connect, exchange->target, 11};
    exchange->request.set(http::field::host, exchange->target);
    // Without a username no credentials are sent, even if a password is set.
    if (!proxy.username.empty()) {
        exchange->request.set(http::field::proxy_authorization,
                              "Basic " + base64(proxy.username + ":" + proxy.password));
    }
    // A proxy's answer to CONNECT carries no body of its own: what follows belongs to the tunnel.
    exchange->parser.skip(true);
    http::async_write(
        stream, exchange->request,
        [&stream, exchange, done = std::move(done)](beast::error_code error, std::size_t) mutable {
            if (error) {
                return done(describe_error(
                    fmt::format("Sending CONNECT {} to proxy {}", exchange->target, exchange->proxy), error));
            }
            read_answer(stream, std::move(exchange), std::move(done));
        });
}

}  // namespace platform::stomp::beast_transport
