#pragma once
#include <memory>
#include <set>
#include <string>

#include "platform/http/transport.hpp"
#include "platform/http/wait.hpp"

namespace platform::http {

// When and how often a request is repeated. Repetition n (from 1) waits
// backoff_factor * 2^(n-1) seconds, at most backoff_max, plus a random share of up to `jitter` seconds.
struct RetryPolicy {
    // Repetitions after the first attempt.
    int total = 0;
    std::set<std::string> methods = {"DELETE", "GET", "HEAD", "OPTIONS", "PUT", "TRACE"};
    // Answers that are repeated; after the last repetition such an answer is returned as it is.
    std::set<long> statuses;
    // Also repeat requests that got no answer (connection failures and time-outs); after the last
    // repetition the failure reaches the caller. A request with a sink is repeated only when the failure
    // came before any connection (else the sink could get the same bytes twice): its owner restarts it.
    bool retry_failures = true;
    Seconds backoff_factor{0};
    Seconds backoff_max{120};
    Seconds jitter{0};
};

Seconds retry_delay(const RetryPolicy& policy, int repetition);

// Repeats requests through its inner transport as the policy says.
class RetryingTransport : public Transport {
public:
    RetryingTransport(std::shared_ptr<Transport> inner, RetryPolicy policy, Sleep sleep = sleep_for);
    Response handle_request(const Request& request) override;
    void close() override { inner_->close(); }
    const RetryPolicy& policy() const { return policy_; }

private:
    std::shared_ptr<Transport> inner_;
    RetryPolicy policy_;
    Sleep sleep_;
};

class AsyncRetryingTransport : public AsyncTransport {
public:
    AsyncRetryingTransport(std::shared_ptr<AsyncTransport> inner, RetryPolicy policy,
                           AsyncSleep sleep = async_sleep_for);
    boost::asio::awaitable<Response> handle_async_request(Request request) override;
    boost::asio::awaitable<void> aclose() override { co_await inner_->aclose(); }
    const RetryPolicy& policy() const { return policy_; }

private:
    std::shared_ptr<AsyncTransport> inner_;
    RetryPolicy policy_;
    AsyncSleep sleep_;
};

}  // namespace platform::http
