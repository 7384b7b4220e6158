#pragma once
#include "platform/event_loop/awaitable.hpp"
#include "platform/http/request.hpp"
#include "platform/http/response.hpp"

namespace platform::http {

// Carries one request to the server and brings back its response. Error statuses are responses, not
// failures; failures to get any response throw (HttpError and its kinds).
class Transport {
public:
    virtual ~Transport() = default;
    virtual Response handle_request(const Request& request) = 0;
    virtual void close() = 0;
};

// The asynchronous twin: waits on the caller's event loop without blocking it.
class AsyncTransport {
public:
    virtual ~AsyncTransport() = default;
    virtual boost::asio::awaitable<Response> handle_async_request(Request request) = 0;
    virtual boost::asio::awaitable<void> aclose() = 0;
};

}  // namespace platform::http
