#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <openssl/types.h>

#include "platform/event_loop/io_context_fwd.hpp"

namespace platform::stomp {

// An HTTP proxy through which the connection is tunnelled with CONNECT; basic credentials when a user is named.
struct TunnelProxy {
    std::string host;
    std::uint16_t port = 0;
    std::string username;
    std::string password;

    // "http://host:port", for messages: never with the credentials.
    std::string url() const;
};

struct WebSocketEndpoint {
    std::string host;
    std::uint16_t port = 0;
    std::string path = "/";
    // wss when set (the transport takes its own reference); plain ws otherwise.
    SSL_CTX* tls_context = nullptr;
    // ws and wss alike go through the proxy's tunnel when one is set.
    std::optional<TunnelProxy> proxy;

    // "ws://host:port/path" or "wss://...", for messages.
    std::string url() const;
};

// One WebSocket client connection, asynchronous, driven by the caller's io_context. It exists so that the
// costly WebSocket and TLS templates are compiled in one source file only. Every completion runs on the
// io_context's thread; an empty error text means success, any other text says what failed.
// Rules of use: one read and one write outstanding at a time; close may overlap them.
class WebSocketTransport {
public:
    using Completion = std::function<void(std::string error)>;
    using ReadCompletion = std::function<void(std::string error, std::string message)>;

    virtual ~WebSocketTransport() = default;

    // Resolves, connects (through the proxy's tunnel when there is one), runs the TLS handshake (wss) and the
    // WebSocket upgrade, within `timeout`. A proxy's refusal names its status.
    virtual void async_open(std::chrono::milliseconds timeout, Completion done) = 0;
    // The next bytes of the incoming messages, text or binary, at most 64 KiB at a time: a large message
    // comes in parts (message boundaries are no frame boundaries to the reader anyway).
    virtual void async_read(ReadCompletion done) = 0;
    // Sends one binary message, in parts of at most 64 KiB.
    virtual void async_write(std::string message, Completion done) = 0;
    // When the write in flight last moved: when it began or when one of its parts was written. A peer that
    // stopped reading shows as a write that stopped moving.
    virtual std::chrono::steady_clock::time_point write_progress() const = 0;
    // The WebSocket closing handshake, bounded by a few seconds.
    virtual void async_close(Completion done) = 0;
    // Closes the socket at once; outstanding operations complete with errors.
    virtual void abort() = 0;
};

std::shared_ptr<WebSocketTransport> make_websocket_transport(boost::asio::io_context& io, WebSocketEndpoint endpoint);

}  // namespace platform::stomp
