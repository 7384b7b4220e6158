#pragma once
#include <memory>
#include <optional>

#include <boost/asio/any_io_executor.hpp>

#include "platform/http/curl_multi.hpp"
#include "platform/http/proxy.hpp"
#include "platform/http/transport.hpp"
#include "platform/http/transport_options.hpp"

namespace platform::http {

// The plain asynchronous transport: every request of this transport runs on one curl multi handle (one
// connection cache, one per-host limit) on the event loop of the first coroutine that uses it, unless an
// executor is given. Using it from a second event loop is refused.
class AsyncCurlTransport : public AsyncTransport {
public:
    explicit AsyncCurlTransport(TransportOptions options = {}, AsyncSleep sleep = async_sleep_for,
                                std::optional<boost::asio::any_io_executor> executor = std::nullopt);

    boost::asio::awaitable<Response> handle_async_request(Request request) override;
    // Closes the open connections once the running requests have ended.
    boost::asio::awaitable<void> aclose() override;
    const TransportOptions& options() const { return options_; }

private:
    std::shared_ptr<CurlMulti> multi_for(const boost::asio::any_io_executor& executor);
    boost::asio::awaitable<Response> attempt(const std::shared_ptr<CurlMulti>& multi, const Request& request);

    TransportOptions options_;
    ProxyDecisions proxies_;
    AsyncSleep sleep_;
    std::optional<boost::asio::any_io_executor> executor_;
    std::shared_ptr<CurlMulti> multi_;
};

}  // namespace platform::http
