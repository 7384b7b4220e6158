#include "platform/http/retry.hpp"

#include <random>

#include "platform/http/errors.hpp"

namespace platform::http {
namespace {

double random_share(double limit) {
    if (limit <= 0) return 0;
    thread_local std::mt19937 generator{std::random_device{}()};
    return std::uniform_real_distribution<double>(0, limit)(generator);
}

bool repeatable(const RetryPolicy& policy, const Request& request, int repetitions_done) {
    return repetitions_done < policy.total && policy.methods.contains(request.method);
}

// A request whose body was streaming into a sink may have delivered part of it: repeating it would hand
// the sink the same bytes again, so only failures before any connection are repeated for it; the same
// holds for a request that must not act twice.
bool repeatable_failure(const RetryPolicy& policy, const Request& request, const HttpError& failure,
                        int repetitions_done) {
    const bool repeatable_once_sent = request.repeatable_once_sent && !request.sink;
    // A cancelled request is over: its owner asked for that.
    return policy.retry_failures && !dynamic_cast<const Cancelled*>(&failure) &&
           (repeatable_once_sent || failure.before_connection()) && repeatable(policy, request, repetitions_done);
}

}  // namespace

Seconds retry_delay(const RetryPolicy& policy, int repetition) {
    return exponential_backoff(policy.backoff_factor, repetition, policy.backoff_max) +
           Seconds(random_share(policy.jitter.count()));
}

RetryingTransport::RetryingTransport(std::shared_ptr<Transport> inner, RetryPolicy policy, Sleep sleep)
    : inner_(std::move(inner)), policy_(std::move(policy)), sleep_(std::move(sleep)) {}

Response RetryingTransport::handle_request(const Request& request) {
    for (int done = 0;; ++done) {
        try {
            Response response = inner_->handle_request(request);
            if (!policy_.statuses.contains(response.status) || !repeatable(policy_, request, done)) return response;
        } catch (const HttpError& failure) {
            if (!repeatable_failure(policy_, request, failure, done)) throw;
        }
        sleep_(retry_delay(policy_, done + 1));
    }
}

AsyncRetryingTransport::AsyncRetryingTransport(std::shared_ptr<AsyncTransport> inner, RetryPolicy policy,
                                               AsyncSleep sleep)
    : inner_(std::move(inner)), policy_(std::move(policy)), sleep_(std::move(sleep)) {}

boost::asio::awaitable<Response> AsyncRetryingTransport::handle_async_request(Request request) {
    for (int done = 0;; ++done) {
        try {
            Response response = co_await inner_->handle_async_request(request);
            if (!policy_.statuses.contains(response.status) || !repeatable(policy_, request, done)) co_return response;
        } catch (const HttpError& failure) {
            if (!repeatable_failure(policy_, request, failure, done)) throw;
        }
        co_await sleep_(retry_delay(policy_, done + 1));
    }
}

}  // namespace platform::http
