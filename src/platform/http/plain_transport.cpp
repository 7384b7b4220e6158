/*
 * Picks the concrete classes behind the two factories: the options move into a shared curl
 * transport, blocking or asynchronous, which is returned as its interface.
 */
#include "platform/http/plain_transport.hpp"

#include "platform/http/async_curl_transport.hpp"
#include "platform/http/curl_transport.hpp"

namespace platform::http {

std::shared_ptr<Transport> make_plain_transport(TransportOptions options) {
    return std::make_shared<CurlTransport>(std::move(options));
}

std::shared_ptr<AsyncTransport> make_plain_async_transport(TransportOptions options) {
    return std::make_shared<AsyncCurlTransport>(std::move(options));
}

}  // namespace platform::http
