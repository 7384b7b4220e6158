/*
 * Serves HTTP and WebSocket connections on the loopback address, with a coroutine for each
 * connection and one thread running them all. The first request on a connection decides its path:
 * an upgrade becomes a STOMP session, and other requests get the token reply. A SUBSCRIBE frame
 * sets a flag that the test's thread polls, which is why it is atomic.
 */
#include "fake_zat_server.hpp"

#include <utility>

#include <boost/asio/detached.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "platform/event_loop/co_spawn.hpp"

namespace windows_tests {
namespace {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using asio::use_awaitable;
using asio::ip::tcp;

// The search includes the line break before the name, so a longer header ending in the same word
// does not match. In "SUBSCRIBE\nreceipt:7\n" the match starts at 9 and the value at 9 + 7 + 2 =
// 18, giving "7". A missing header gives an empty string.
std::string header_value(const std::string& frame, const std::string& name) {
    const auto start = frame.find("\n" + name + ":");
    if (start == std::string::npos) return {};
    const auto value = start + name.size() + 2;
    return frame.substr(value, frame.find('\n', value) - value);
}

asio::awaitable<void> serve_broker(websocket::stream<tcp::socket> ws, std::atomic<bool>& subscribed) {
    ws.binary(true);
    for (;;) {
        beast::flat_buffer buffer;
        co_await ws.async_read(buffer, use_awaitable);
        const std::string frame = beast::buffers_to_string(buffer.data());
        const std::string command = frame.substr(0, frame.find('\n'));
        if (command.empty()) continue;  // a heart-beat
        // "heart-beat:0,0" says that this side neither sends nor expects heart-beats. STOMP ends a
        // frame with a null byte, added separately because a literal's own terminator is lost in
        // the conversion to std::string.
        if (command == "CONNECT" || command == "STOMP")
            co_await ws.async_write(asio::buffer(std::string("CONNECTED\nversion:1.2\nheart-beat:0,0\n\n") + '\0'),
                                    use_awaitable);
        if (command == "SUBSCRIBE") subscribed = true;
        // Answered before the DISCONNECT check below, so a client that asks for a receipt on
        // leaving still gets it.
        if (const std::string receipt = header_value(frame, "receipt"); !receipt.empty())
            co_await ws.async_write(asio::buffer("RECEIPT\nreceipt-id:" + receipt + "\n\n" + '\0'), use_awaitable);
        if (command == "DISCONNECT") co_return;
    }
}

asio::awaitable<void> serve(tcp::socket socket, std::atomic<bool>& subscribed) {
    try {
        beast::flat_buffer buffer;
        http::request<http::string_body> request;
        co_await http::async_read(socket, buffer, request, use_awaitable);
        if (websocket::is_upgrade(request)) {
            websocket::stream<tcp::socket> ws(std::move(socket));
            ws.set_option(websocket::stream_base::decorator([](websocket::response_type& response) {
                response.set(http::field::sec_websocket_protocol, "v12.stomp");
            }));
            // The request has already been read off the socket, so it is handed over here; waiting
            // for another would hang the handshake.
            co_await ws.async_accept(request, use_awaitable);
            co_await serve_broker(std::move(ws), subscribed);
            co_return;
        }
        http::response<http::string_body> response{http::status::ok, request.version()};
        response.set(http::field::content_type, "application/json");
        response.body() = R"({"access_token":"fake-token","expires_in":3600,"token_type":"Bearer"})";
        response.keep_alive(false);
        // Sets Content-Length from the body, so it must follow the body's assignment.
        response.prepare_payload();
        co_await http::async_write(socket, response, use_awaitable);
    } catch (const std::exception&) {
        // The agent closed the connection: nothing to answer.
    }
}

asio::awaitable<void> accept_all(tcp::acceptor& acceptor, std::atomic<bool>& subscribed) {
    for (;;) {
        tcp::socket socket = co_await acceptor.async_accept(use_awaitable);
        asio::co_spawn(acceptor.get_executor(), serve(std::move(socket), subscribed), asio::detached);
    }
}

}  // namespace

// Port 0 lets the system choose a free port, which is read back below.
FakeZatServer::FakeZatServer() : acceptor_(loop_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    port_ = acceptor_.local_endpoint().port();
    // Spawned before the thread starts, because run() returns at once when the loop has no work.
    asio::co_spawn(loop_, accept_all(acceptor_, subscribed_), asio::detached);
    thread_ = std::thread([this] { loop_.run(); });
}

FakeZatServer::~FakeZatServer() {
    loop_.stop();
    thread_.join();
}

bool FakeZatServer::wait_for_subscription(std::chrono::seconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!subscribed_ && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Read once more, so a subscription that arrives during the last sleep still counts.
    return subscribed_;
}

}  // namespace windows_tests
