/*
 * Serves GET routes with coroutines on one thread. The constructor opens the listening socket on
 * the caller's thread, so a failure throws there, and only then starts the server thread. One
 * coroutine accepts sockets and spawns another per connection, which reads, answers and writes in
 * turn until an error or the end of keep-alive. Since routes run on that same thread, the
 * connection count needs no lock, but a slow route holds up the other connections.
 */
#include "platform/http/http_server.hpp"

#include <atomic>
#include <exception>
#include <system_error>
#include <thread>

#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include "platform/event_loop/co_spawn.hpp"
#include "platform/system/thread_name.hpp"

namespace platform::http {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

ServerResponse plain(unsigned status, std::string text) {
    return {status, "text/plain; charset=utf-8", std::move(text) + "\n"};
}

}  // namespace

struct HttpServer::Impl {
    Impl(const std::string& ip, std::uint16_t port, std::map<std::string, Route> routes, HttpServerSettings settings)
        : routes(std::move(routes)), settings(settings), acceptor(context) {
        boost::system::error_code error;
        const tcp::endpoint endpoint(asio::ip::make_address(ip, error), port);
        // Each step runs only while `error` is clear, so the exception below reports the first
        // failure. A host name already fails in make_address, which parses numeric addresses only.
        if (!error) acceptor.open(endpoint.protocol(), error);
        if (!error) acceptor.set_option(tcp::acceptor::reuse_address(true), error);
        if (!error) acceptor.bind(endpoint, error);
        if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
        if (error) throw std::system_error(error, "Cannot listen on " + ip + ":" + std::to_string(port));
    }

    asio::awaitable<void> accept_connections() {
        for (;;) {
            boost::system::error_code error;
            tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, error));
            if (error == asio::error::operation_aborted) co_return;
            if (error) {
                // Out of descriptors, most likely: accepting again at once would only spin.
                asio::steady_timer pause(context, std::chrono::milliseconds(100));
                co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, error));
                continue;
            }
            // Leaving the iteration destroys `socket`, which closes the connection without an
            // answer. With a limit of 16, the 17th is dropped while 16 are being served.
            if (connections >= settings.max_connections) continue;  // a refused one closes here
            // Counted here and not in serve, whose coroutine need not have started when the next
            // socket is checked against the limit.
            ++connections;
            asio::co_spawn(context, serve(std::move(socket)), asio::detached);
        }
    }

    asio::awaitable<void> serve(tcp::socket socket) {
        beast::tcp_stream stream(std::move(socket));
        // Outlives the single request because a read may also take in the start of the next one,
        // and those bytes must be there for the next round.
        beast::flat_buffer buffer(settings.max_request_bytes);
        for (bool keep_alive = true; keep_alive;) {
            // A parser handles one message only, so each round needs a new one.
            bhttp::request_parser<bhttp::string_body> parser;
            parser.header_limit(static_cast<std::uint32_t>(settings.max_request_bytes));
            parser.body_limit(settings.max_request_bytes);
            // A fixed deadline for the whole round, the write of the answer included; bytes
            // trickling in do not extend it.
            stream.expires_after(settings.idle_timeout);
            boost::system::error_code error;
            co_await bhttp::async_read(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, error));
            if (error) break;  // closed, idle too long, too large or no HTTP
            const auto& request = parser.get();
            const ServerResponse answer =
                respond(request.method(), std::string_view(request.target().data(), request.target().size()));
            bhttp::response<bhttp::string_body> response(static_cast<bhttp::status>(answer.status), request.version());
            response.set(bhttp::field::content_type, answer.content_type);
            if (answer.status == 405) response.set(bhttp::field::allow, "GET");
            // Follows the client's wish, which also decides below whether the loop goes on.
            response.keep_alive(request.keep_alive());
            response.body() = answer.body;
            // Sets Content-Length from the body, by which the client finds the end of the answer
            // on a connection that stays open.
            response.prepare_payload();
            keep_alive = response.keep_alive();
            co_await bhttp::async_write(stream, response, asio::redirect_error(asio::use_awaitable, error));
            if (error) break;
        }
        boost::system::error_code ignored;
        stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
        // Gives back the slot taken in accept_connections.
        --connections;
    }

    ServerResponse respond(bhttp::verb method, std::string_view target) const {
        // "/status?x=1" looks up "/status"; without a '?' find returns npos and substr keeps the
        // whole target. The path is checked before the method, so an unknown path gets 404 even
        // for a POST.
        const auto route = routes.find(std::string(target.substr(0, target.find('?'))));
        if (route == routes.end()) return plain(404, "Not Found");
        if (method != bhttp::verb::get) return plain(405, "Method Not Allowed");
        try {
            // A route that throws a std::exception costs one 500 answer, and the connection goes
            // on.
            return route->second();
        } catch (const std::exception& e) {
            return plain(500, std::string("Internal Server Error: ") + e.what());
        }
    }

    const std::map<std::string, Route> routes;
    const HttpServerSettings settings;
    // Must stay declared before the acceptor, which is constructed from it and has to be destroyed
    // first.
    asio::io_context context;
    tcp::acceptor acceptor;
    std::size_t connections = 0;  // the server thread's own
    std::thread thread;
};

HttpServer::HttpServer(const std::string& ip, std::uint16_t port, std::map<std::string, Route> routes,
                       const std::string& thread_name, HttpServerSettings settings)
    : impl_(std::make_unique<Impl>(ip, port, std::move(routes), settings)) {
    // Spawned before the thread starts, because run() returns at once when the context has no
    // work.
    asio::co_spawn(impl_->context, impl_->accept_connections(), asio::detached);
    impl_->thread = std::thread([impl = impl_.get(), thread_name] {
        platform::system::name_this_thread(thread_name);
        impl->context.run();
    });
}

HttpServer::~HttpServer() {
    // Makes run() return without waiting for open connections, though a route already running is
    // finished first. The join must come before impl_ is freed, as the thread uses it through a
    // raw pointer.
    impl_->context.stop();
    impl_->thread.join();
}

std::uint16_t HttpServer::port() const { return impl_->acceptor.local_endpoint().port(); }

}  // namespace platform::http
