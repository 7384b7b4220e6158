/*
 * Sends a request through an inner transport and repeats it while the answer has a listed status
 * and attempts remain. The method is checked once, before the loop; after that each answer goes to
 * should_retry, and delay sets the pause before the next attempt. The constructor used decides
 * whether the blocking or the asynchronous transport is set, and calling the request function of
 * the other kind throws. The loops keep their counter in a local variable, so requests do not
 * affect each other's attempts.
 */
#include "lumora/iam/auth/client/retry_transport_decorator.hpp"

#include <stdexcept>

#include "platform/log/loggers.hpp"

namespace lumora::iam {
namespace {

namespace http = platform::http;

std::shared_ptr<spdlog::logger> retry_decorator_logger() {
    static const auto log = platform::log::get_logger("lumora.iam.auth.client.retry_transport_decorator");
    return log;
}

}  // namespace

// The two sets are read from settings_ and not from the parameter, which has already been moved
// from. This relies on settings_ being declared before them in the class.
RetryTransportDecorator::RetryTransportDecorator(std::shared_ptr<http::Transport> inner, RetrySettings settings)
    : inner_(std::move(inner)),
      settings_(std::move(settings)),
      methods_(settings_.retryable_methods.value_or(DEFAULT_RETRYABLE_METHODS)),
      statuses_(settings_.status_force_list.value_or(DEFAULT_STATUS_FORCE_LIST)) {
    // Zero is allowed and means a single attempt without a repeat.
    if (settings_.retries < 0) throw std::invalid_argument("retries must be 0 or more");
}

RetryTransportDecorator::RetryTransportDecorator(std::shared_ptr<http::AsyncTransport> inner, RetrySettings settings)
    : async_inner_(std::move(inner)),
      settings_(std::move(settings)),
      methods_(settings_.retryable_methods.value_or(DEFAULT_RETRYABLE_METHODS)),
      statuses_(settings_.status_force_list.value_or(DEFAULT_STATUS_FORCE_LIST)) {
    if (settings_.retries < 0) throw std::invalid_argument("retries must be 0 or more");
}

std::shared_ptr<RetryTransportDecorator> RetryTransportDecorator::http_retry_transport(RetryTransportArgs args) {
    // The plain transport is built first because the next line moves args.retry away. The same
    // number limits both layers: with retries at 2 there are up to 3 status attempts, and each may
    // need up to 3 connection tries.
    std::shared_ptr<http::Transport> plain = make_plain_transport(args, args.retry.retries);
    return std::make_shared<RetryTransportDecorator>(std::move(plain), std::move(args.retry));
}

std::shared_ptr<RetryTransportDecorator> RetryTransportDecorator::http_retry_transport_async(RetryTransportArgs args) {
    std::shared_ptr<http::AsyncTransport> plain = make_plain_async_transport(args, args.retry.retries);
    return std::make_shared<RetryTransportDecorator>(std::move(plain), std::move(args.retry));
}

// The first repeat calls this with attempt 1; attempt 0 goes out without a wait.
http::Seconds RetryTransportDecorator::delay(int attempt) const {
    return http::exponential_backoff(settings_.backoff_factor, attempt, settings_.backoff_max);
}

bool RetryTransportDecorator::should_retry(const http::Request& request, const http::Response& response,
                                           int attempt) const {
    if (!statuses_.contains(response.status)) return false;
    // Attempts count from zero, so with retries at 2, attempts 0 and 1 allow a repeat and attempt
    // 2 ends the loop after three requests in all.
    if (attempt >= settings_.retries) {
        retry_decorator_logger()->warn(
            "RetryTransportDecorator._handle_request_with_retry attempts have reached the retry limit of {}.",
            settings_.retries);
        return false;
    }
    retry_decorator_logger()->warn(
        "RetryTransportDecorator._handle_request_with_retry attempt to access {} returned {} on attempt no. {} will "
        "retry.",
        request.url, response.status, attempt + 1);
    return true;
}

http::Response RetryTransportDecorator::handle_request(const http::Request& request) {
    if (!inner_)
        throw std::logic_error("RetryTransportDecorator wraps an asynchronous transport: use handle_async_request");
    // Methods outside the set are sent exactly once. By default that includes POST, where a repeat
    // could carry out the same action twice. The comparison is case-sensitive.
    if (!retryable(request)) return inner_->handle_request(request);
    retry_decorator_logger()->debug("RetryTransportDecorator._handle_request_with_retry {} {}", request.method,
                                    request.url);
    for (int attempt = 0;; ++attempt) {
        if (attempt > 0) {
            const http::Seconds wait = delay(attempt);
            retry_decorator_logger()->info("RetryTransportDecorator._handle_request_with_retry sleeping for {}",
                                           wait.count());
            settings_.sleep(wait);
        }
        retry_decorator_logger()->debug("RetryTransportDecorator._handle_request_with_retry attempt no. {}",
                                        attempt + 1);
        http::Response response = inner_->handle_request(request);
        if (!should_retry(request, response, attempt)) return response;
    }
}

// The request is taken by value so that it stays in the coroutine's frame across suspensions, even
// if the caller's object is gone by then.
boost::asio::awaitable<http::Response> RetryTransportDecorator::handle_async_request(http::Request request) {
    if (!async_inner_) throw std::logic_error("RetryTransportDecorator wraps a blocking transport: use handle_request");
    if (!retryable(request)) co_return co_await async_inner_->handle_async_request(std::move(request));
    for (int attempt = 0;; ++attempt) {
        if (attempt > 0) {
            const http::Seconds wait = delay(attempt);
            retry_decorator_logger()->info("RetryTransportDecorator._handle_request_with_retry_async sleeping for {}",
                                           wait.count());
            // Waiting here suspends only this coroutine, where the blocking version holds its
            // thread.
            co_await settings_.async_sleep(wait);
        }
        // The request is passed as a copy, not moved, because should_retry and a later attempt
        // still need it.
        http::Response response = co_await async_inner_->handle_async_request(request);
        if (!should_retry(request, response, attempt)) co_return response;
    }
}

// Does nothing for a decorator over an asynchronous transport; that one is closed through aclose.
void RetryTransportDecorator::close() {
    if (inner_) inner_->close();
}

boost::asio::awaitable<void> RetryTransportDecorator::aclose() {
    if (async_inner_) co_await async_inner_->aclose();
}

}  // namespace lumora::iam
