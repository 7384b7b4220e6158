#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace platform::http {

// What a route answers.
struct ServerResponse {
    unsigned status = 200;
    std::string content_type;
    std::string body;
};

struct HttpServerSettings {
    // Header and body of one request together; a larger request closes its connection.
    std::size_t max_request_bytes = 8 * 1024;
    // A connection that sends no complete request for this long is closed.
    std::chrono::milliseconds idle_timeout{std::chrono::seconds(30)};
    // Connections served at once; further ones are closed as soon as they are taken.
    std::size_t max_connections = 16;
};

// A small HTTP/1.1 server on a thread of its own, for GET routes that answer from memory: each route is the
// path of a request target (any query is ignored); other paths get 404, other methods on a route 405. It
// serves from construction until destruction, which closes every connection and joins the thread.
class HttpServer {
public:
    using Route = std::function<ServerResponse()>;

    // Listens on `ip` (numeric) and `port` (0: a free port). Throws std::system_error naming the address when
    // it cannot listen there.
    HttpServer(const std::string& ip, std::uint16_t port, std::map<std::string, Route> routes,
               const std::string& thread_name, HttpServerSettings settings = {});
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // The port it listens on (the one chosen when 0 was asked for).
    std::uint16_t port() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform::http
