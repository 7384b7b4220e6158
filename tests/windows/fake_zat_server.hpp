#pragma once
#include <atomic>
#include <chrono>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace windows_tests {

// The smallest ZAT server an agent can connect to: a token endpoint that hands out an opaque token and a
// STOMP-over-WebSocket broker at "/mq/vedrive" that accepts any login and subscription and answers
// receipts. Serves 127.0.0.1 on a free port, on a thread of its own. The agent's real peers run only on
// Linux; this stands in for them in the service test under wine.
class FakeZatServer {
public:
    FakeZatServer();
    ~FakeZatServer();
    FakeZatServer(const FakeZatServer&) = delete;
    FakeZatServer& operator=(const FakeZatServer&) = delete;

    unsigned short port() const { return port_; }
    // Waits until a client has subscribed; false if none did within `timeout`.
    bool wait_for_subscription(std::chrono::seconds timeout) const;

private:
    boost::asio::io_context loop_;
    boost::asio::ip::tcp::acceptor acceptor_;
    unsigned short port_ = 0;
    std::atomic<bool> subscribed_{false};
    std::thread thread_;
};

}  // namespace windows_tests
