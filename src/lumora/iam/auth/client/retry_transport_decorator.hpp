#pragma once
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "lumora/iam/auth/client/plain_transport.hpp"
#include "platform/http/transport.hpp"
#include "platform/http/wait.hpp"

namespace lumora::iam {

inline constexpr double DEFAULT_BACKOFF_MAX = 120;
inline const std::set<std::string> DEFAULT_RETRYABLE_METHODS = {"HEAD", "GET", "PUT", "DELETE", "OPTIONS", "TRACE"};
inline const std::set<long> DEFAULT_STATUS_FORCE_LIST = {408, 500, 502, 503, 504};

struct RetrySettings {
    int retries = 12;
    platform::http::Seconds backoff_factor{0.5};
    platform::http::Seconds backoff_max{DEFAULT_BACKOFF_MAX};
    // Absent selects the default; a given list is used exactly, even when empty.
    std::optional<std::set<std::string>> retryable_methods;
    std::optional<std::set<long>> status_force_list;
    // The waits between attempts (tests pass ones that do not sleep).
    platform::http::Sleep sleep = platform::http::sleep_for;
    platform::http::AsyncSleep async_sleep = platform::http::async_sleep_for;
};

// The status-retry settings and those of the plain transport under it.
struct RetryTransportArgs : PlainTransportArgs {
    RetrySettings retry;
};

// Repeats requests whose answer signals a passing server-side failure, with exponential back-off. After
// the last attempt the last answer is returned (no error). Failures of the inner transport are not caught.
// Implements the blocking and the asynchronous interface over an inner transport of the matching kind.
class RetryTransportDecorator : public platform::http::Transport, public platform::http::AsyncTransport {
public:
    RetryTransportDecorator(std::shared_ptr<platform::http::Transport> inner, RetrySettings settings = {});
    RetryTransportDecorator(std::shared_ptr<platform::http::AsyncTransport> inner, RetrySettings settings = {});

    // A plain transport with connection retries = `retries` and the given TLS and protocol settings, wrapped.
    static std::shared_ptr<RetryTransportDecorator> http_retry_transport(RetryTransportArgs args = {});
    static std::shared_ptr<RetryTransportDecorator> http_retry_transport_async(RetryTransportArgs args = {});

    platform::http::Response handle_request(const platform::http::Request& request) override;
    boost::asio::awaitable<platform::http::Response> handle_async_request(platform::http::Request request) override;
    void close() override;
    boost::asio::awaitable<void> aclose() override;

    int retries() const { return settings_.retries; }
    const std::set<std::string>& retryable_methods() const { return methods_; }
    const std::set<long>& status_force_list() const { return statuses_; }

private:
    bool retryable(const platform::http::Request& request) const { return methods_.contains(request.method); }
    platform::http::Seconds delay(int attempt) const;
    // Logs the outcome of attempt `attempt` and says whether to go on.
    bool should_retry(const platform::http::Request& request, const platform::http::Response& response,
                      int attempt) const;

    std::shared_ptr<platform::http::Transport> inner_;
    std::shared_ptr<platform::http::AsyncTransport> async_inner_;
    RetrySettings settings_;
    std::set<std::string> methods_;
    std::set<long> statuses_;
};

}  // namespace lumora::iam
