#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include <openssl/types.h>

#include "platform/stomp/frame.hpp"
#include "platform/stomp/websocket_transport.hpp"

namespace platform::stomp {

class StompError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The broker refused the CONNECT frame (bad login, unknown virtual host), did not answer it in time, or the
// socket could not be opened within the allowed attempts.
class ConnectFailed : public StompError {
public:
    using StompError::StompError;
};

// The broker answered CONNECT with an ERROR frame: it refused the login (for example its passcode) or the
// virtual host.
class ConnectRefused : public ConnectFailed {
public:
    using ConnectFailed::ConnectFailed;
};

// A frame was to be sent on a connection that is not (or no longer) connected.
class NotConnected : public StompError {
public:
    using StompError::StompError;
};

struct ConnectionOptions {
    std::string host;
    std::uint16_t port = 0;
    std::string path = "/";
    // wss when set, with this context's trust and verification settings; the connection keeps its own
    // reference, so the caller may free its handle at any time.
    SSL_CTX* tls_context = nullptr;
    // The HTTP proxy whose CONNECT tunnel carries the connection, if any.
    std::optional<TunnelProxy> proxy;
    std::string virtual_host = "/";
    std::string login;
    std::string passcode;
    // When set, gives the passcode instead: called on the thread of connect() once the socket is open, right
    // before CONNECT is sent, so that a short-lived token is as fresh as it can be. What it throws closes
    // the socket and reaches the caller of connect().
    std::function<std::string()> passcode_source;
    // What this client offers to send and asks to receive; the broker's answer may lengthen both. The
    // connection is closed when nothing arrives for twice the agreed receive interval.
    std::chrono::milliseconds heartbeat_send{10000};
    std::chrono::milliseconds heartbeat_receive{10000};
    // 0: keep trying to open the socket forever, waiting between attempts a random time up to a ceiling that
    // starts at `open_backoff_initial` and doubles each time, up to `open_backoff_max` (full jitter, so that
    // many clients of one broker do not retry in lockstep).
    unsigned max_open_attempts = 0;
    std::chrono::milliseconds open_backoff_initial{100};
    std::chrono::milliseconds open_backoff_max{10000};
    // Told of each failed attempt to open the socket that is followed by another, before the wait.
    std::function<void()> on_open_retry;
    // A server certificate that fails verification ends connect() at once instead of being retried.
    bool certificate_failure_is_final = false;
    // Larger message bodies are not kept: on_message gets their frame with dropped_body_size set.
    std::size_t max_message_size = 64 * 1024 * 1024;
    // Limit for one socket open (TCP, TLS, WebSocket upgrade) and, separately, for the CONNECTED answer.
    std::chrono::milliseconds connect_timeout{30000};
};

// Callbacks of one connection. They run on the connection's receiver thread, one at a time, so they
// must hand long work elsewhere; they may call any method of the connection (sends made there are
// queued, not awaited) and may destroy it. Exceptions that escape them are logged and ignored.
class ConnectionListener {
public:
    virtual ~ConnectionListener() = default;
    // The CONNECTED frame arrived; `connect` returns right after this callback.
    virtual void on_connected(const Frame& /*frame*/) {}
    // A connection that had been established ended, asked for or not. Called once, last.
    virtual void on_disconnected() {}
    virtual void on_message(const Frame& /*frame*/) {}
    // An ERROR frame after CONNECTED (a refused CONNECT makes `connect` fail instead).
    virtual void on_error(const Frame& /*frame*/) {}
    virtual void on_receipt(const Frame& /*frame*/) {}
};

// A random wait between none and `ceiling`, for retries of many clients that must not meet in lockstep.
std::chrono::milliseconds full_jitter(std::chrono::milliseconds ceiling);

class Session;

// A STOMP 1.2 client connection over one WebSocket. Each Connection is used for one `connect`; to
// reconnect, make a new one. All methods are safe from any thread. Sends block until the frame is
// written (or, on the receiver thread itself, only queue it) and fail with NotConnected once the
// connection is closed or closing.
class Connection {
public:
    Connection(ConnectionOptions options, std::shared_ptr<ConnectionListener> listener);
    // Closes the connection without a DISCONNECT frame and waits for the receiver thread, unless it runs
    // on that thread (from a callback), in which case the thread finishes on its own.
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Opens the socket (retrying as the options say), sends CONNECT and waits for CONNECTED. Fails with
    // ConnectFailed, after closing the socket, when the broker does not answer, and with ConnectRefused when
    // it refuses.
    void connect();

    // `headers` come after destination, id and ack (e.g. receipt, prefetch-count).
    void subscribe(const std::string& destination, const std::string& id, const std::string& ack = "auto",
                   Headers headers = {});
    void ack(const std::string& message_id);
    // SEND with the body as raw bytes; `headers` come after `destination` (e.g. correlation-id, receipt).
    void send(const std::string& destination, std::string body, Headers headers = {});
    void send_frame(const Frame& frame);

    // Sends DISCONNECT (no receipt is awaited) and closes the socket; on_disconnected follows. Returns at
    // once; safe to call on a connection that is already closed.
    void disconnect();

    bool is_connected() const;
    const std::string& url() const;

private:
    std::shared_ptr<Session> session_;
};

}  // namespace platform::stomp
