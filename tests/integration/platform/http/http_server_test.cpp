// The small HTTP server over real sockets: its routes and refusals, and the bounds it keeps on what a client
// may send or hold.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "platform/http/http_server.hpp"

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;
using platform::http::HttpServer;
using platform::http::ServerResponse;

// Each call builds a new server with one route that answers and one that throws, so tests share no
// state and may pass their own limits.
std::unique_ptr<HttpServer> make_server(platform::http::HttpServerSettings settings = {}) {
    std::map<std::string, HttpServer::Route> routes = {
        {"/a",
         [] {
             return ServerResponse{200, "text/plain", "A"};
         }},
        {"/broken", []() -> ServerResponse { throw std::runtime_error("no data"); }},
    };
    // Port 0 makes the system choose a free port, so a test has to ask port() for the real one.
    return std::make_unique<HttpServer>("127.0.0.1", 0, std::move(routes), "TestServer", settings);
}

// A client that writes `request` and reads until the server closes the connection.
class Client {
public:
    explicit Client(std::uint16_t port) : socket_(context_) {
        socket_.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    }
    void write(const std::string& text) { asio::write(socket_, asio::buffer(text)); }
    // Everything until the server closes.
    std::string read_all() {
        std::string data;
        boost::system::error_code error;
        // Passing an error code keeps the end of the stream from throwing, and the bytes received
        // before it stay in data. There is no timeout here, so the call blocks until the server
        // closes: a request must ask for that, use HTTP/1.0, or break one of the server's limits.
        asio::read(socket_, asio::dynamic_buffer(data), error);
        return data;
    }

private:
    // Declared before the socket because the socket is built on it and has to be destroyed first.
    asio::io_context context_;
    tcp::socket socket_;
};

std::string exchange(std::uint16_t port, const std::string& request) {
    Client client(port);
    client.write(request);
    return client.read_all();
}

TEST(HttpServer, AnswersRoutesAndRefusesOtherPathsAndMethods) {
    const auto server = make_server();
    struct Case {
        const char* request;
        const char* status_line;
        const char* contains;
    };
    // Each request gets its own connection. The query string plays no part in finding the route,
    // while a trailing slash makes a different path. The HTTP/1.0 case needs no Connection header,
    // since that version closes by default, and its answer carries the same version.
    for (const Case& c : {
             Case{"GET /a HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", "HTTP/1.1 200 OK", "\r\n\r\nA"},
             Case{"GET /a?name=value HTTP/1.1\r\nConnection: close\r\n\r\n", "HTTP/1.1 200 OK",
                  "Content-Type: text/plain"},
             Case{"GET /b HTTP/1.1\r\nConnection: close\r\n\r\n", "HTTP/1.1 404 Not Found", "Not Found"},
             Case{"GET /a/ HTTP/1.1\r\nConnection: close\r\n\r\n", "HTTP/1.1 404 Not Found", ""},
             Case{"POST /a HTTP/1.1\r\nContent-Length: 2\r\nConnection: close\r\n\r\nhi",
                  "HTTP/1.1 405 Method Not Allowed", "Allow: GET"},
             Case{"HEAD /a HTTP/1.1\r\nConnection: close\r\n\r\n", "HTTP/1.1 405 Method Not Allowed", ""},
             Case{"GET /broken HTTP/1.1\r\nConnection: close\r\n\r\n", "HTTP/1.1 500 Internal Server Error", "no data"},
             Case{"GET /a HTTP/1.0\r\n\r\n", "HTTP/1.0 200 OK", "\r\n\r\nA"},
         }) {
        const std::string answer = exchange(server->port(), c.request);
        EXPECT_TRUE(answer.starts_with(c.status_line)) << c.request << "\n" << answer;
        EXPECT_NE(answer.find(c.contains), std::string::npos) << c.request << "\n" << answer;
    }
}

TEST(HttpServer, KeepsAConnectionForSeveralRequests) {
    const auto server = make_server();
    Client client(server->port());
    // Three requests go out in one write, so the server must keep the bytes that follow the first
    // one. Only the last asks for a close, which is what lets read_all() return, and the 404 in
    // the middle must not end the connection.
    client.write("GET /a HTTP/1.1\r\n\r\nGET /b HTTP/1.1\r\n\r\nGET /a HTTP/1.1\r\nConnection: close\r\n\r\n");
    const std::string answers = client.read_all();
    EXPECT_EQ(answers.find("HTTP/1.1 200 OK"), 0u) << answers;
    EXPECT_NE(answers.find("HTTP/1.1 404 Not Found"), std::string::npos) << answers;
    // rfind gives the start of the last 200 answer. With a single one it would be 0, so any other
    // offset shows that the third request was answered too.
    EXPECT_NE(answers.rfind("HTTP/1.1 200 OK"), 0u) << answers;
}

TEST(HttpServer, ClosesOversizedAndIdleConnectionsWithoutAnAnswer) {
    // The short idle timeout keeps the half-request case quick, and 1024 bytes is well below both
    // oversized requests.
    const auto server = make_server({.max_request_bytes = 1024, .idle_timeout = 300ms});
    EXPECT_EQ(exchange(server->port(), "GET /a HTTP/1.1\r\nX-Long: " + std::string(2000, 'x') + "\r\n\r\n"), "");
    // Here the header is small and only the body is too large, so the limit has to cover more than
    // the header.
    EXPECT_EQ(exchange(server->port(), "POST /a HTTP/1.1\r\nContent-Length: 5000\r\n\r\n" + std::string(5000, 'x')),
              "");
    // Half a request, then nothing: the read ends when the server gives up on it.
    EXPECT_EQ(exchange(server->port(), "GET /a HTTP/1.1\r\n"), "");
    // The server still serves.
    EXPECT_TRUE(exchange(server->port(), "GET /a HTTP/1.0\r\n\r\n").starts_with("HTTP/1.0 200 OK"));
}

TEST(HttpServer, RefusesConnectionsBeyondItsLimitAndStopsWhileClientsHoldSome) {
    auto server = make_server({.max_connections = 2});
    Client first(server->port());
    Client second(server->port());
    // An unfinished request keeps its connection open, so both places stay occupied while the
    // third client tries.
    first.write("GET /a HTTP/1.1\r\n");  // both taken and waiting for the rest of a request
    second.write("GET /a HTTP/1.1\r\n");
    EXPECT_EQ(exchange(server->port(), "GET /a HTTP/1.0\r\n\r\n"), "");
    // Copied now because the pointer is null after reset().
    const auto port = server->port();
    server.reset();  // joins its thread although two clients are still connected
    EXPECT_EQ(first.read_all(), "");
    // Nothing listens on the port any more, so the connect in the Client constructor throws.
    EXPECT_THROW(Client{port}, boost::system::system_error);
}

}  // namespace
