/*
 * Sends requests as curl transfers on one shared driver and repeats those whose failure
 * worth_retrying accepts. handle_async_request gets the driver from multi_for and loops over
 * attempt, which leases an easy handle, awaits the transfer and turns curl's code into the
 * response.
 */
#include "platform/http/async_curl_transport.hpp"

#include <stdexcept>

#include <boost/asio/this_coro.hpp>

#include "platform/http/curl_transfer.hpp"
#include "platform/http/errors.hpp"

namespace platform::http {

namespace asio = boost::asio;

AsyncCurlTransport::AsyncCurlTransport(TransportOptions options, AsyncSleep sleep,
                                       std::optional<asio::any_io_executor> executor)
    : options_(std::move(options)), sleep_(std::move(sleep)), executor_(std::move(executor)) {}

std::shared_ptr<CurlMulti> AsyncCurlTransport::multi_for(const asio::any_io_executor& executor) {
    // The executor stays fixed even after aclose, so a later request builds a new driver on the
    // same loop.
    if (!executor_) executor_ = executor;
    if (!multi_) multi_ = CurlMulti::create(*executor_, options_.max_host_connections, options_.pool_maxsize);
    return multi_;
}

asio::awaitable<Response> AsyncCurlTransport::handle_async_request(Request request) {
    auto executor = co_await asio::this_coro::executor;
    auto multi = multi_for(executor);
    if (multi->executor() != executor) {
        throw std::logic_error("asynchronous HTTP transport used from an event loop other than its own: " +
                               request.method + " " + request.url);
    }
    // retry counts from 0, the announcement from 1: the first failure is judged with 0 and
    // announced as 1.
    for (int retry = 0;; ++retry) {
        std::optional<Seconds> wait;
        try {
            co_return co_await attempt(multi, request);
        } catch (const HttpError& error) {
            if (!worth_retrying(options_, request, error, retry)) throw;
            wait = announce_connect_retry(options_, error, retry + 1);
        }
        // The wait stands outside the handler because C++ allows no co_await inside a catch block.
        co_await sleep_(*wait);
    }
}

asio::awaitable<Response> AsyncCurlTransport::attempt(const std::shared_ptr<CurlMulti>& multi, const Request& request) {
    // Declared before transfer so that it is destroyed after it: the handle returns to the idle
    // ones only when the transfer object is gone.
    const CurlMulti::HandleLease easy(multi);
    CurlTransfer transfer(easy.get(), request, options_, proxies_);
    CURLcode code = co_await multi->perform(easy.get());
    co_return transfer.finish(code);
}

asio::awaitable<void> AsyncCurlTransport::aclose() {
    // Running requests hold the driver themselves; it goes, with its connections, after the last of them.
    multi_.reset();
    co_return;
}

}  // namespace platform::http
