#pragma once
#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <optional>
#include <stop_token>

#include "platform/http/request.hpp"
#include "platform/http/tls.hpp"
#include "platform/http/wait.hpp"

namespace platform::http {

// Told of each connection that could not be established, before it is tried again: the failure, the
// retry's number (from 1) and the wait before it.
using ConnectRetryObserver = std::function<void(const std::exception& failure, int retry, int retries, Seconds wait)>;

// Connection-level settings of the plain transports.
struct TransportOptions {
    TlsSetting tls = true;
    std::optional<ClientCertificate> cert;
    // HTTP/1.1 unless HTTP/2 is allowed (then negotiated over TLS).
    bool http2 = false;
    // Honour http_proxy, https_proxy, all_proxy and no_proxy from the environment.
    bool trust_env = true;
    // How often a connection that could not be established is tried again. Waits between tries start at
    // `connect_retry_wait` and double, up to 8 times that.
    int retries = 0;
    // Also try again, within `retries`, a request that got no answer within its time limit, when it may act
    // twice: a server that accepts connections but never answers then costs a retry, not an endless wait.
    bool retry_unanswered = false;
    Seconds connect_retry_wait{0.5};
    // Absent: each retry is logged at warning on the "http" logger.
    ConnectRetryObserver on_connect_retry;
    // Once stop is requested, a request under way ends within a second and waits between retries at once,
    // both with Cancelled; a request made afterwards fails with it before it starts.
    std::stop_token cancel;
    // Used when a request brings no time limits of its own.
    std::optional<Timeout> timeout;
    // Blocking transport: idle connections kept per handle, handles kept, and whether a caller waits for
    // a free handle when `pool_maxsize` are busy (else an extra, unpooled one is used). The asynchronous
    // transport keeps `pool_maxsize` idle handles too (its connections are shared by all handles).
    std::size_t pool_connections = 10;
    std::size_t pool_maxsize = 10;
    bool pool_block = false;
    // Asynchronous transport: connections to one host at a time; 0 = no limit. Further requests queue.
    long max_host_connections = 0;
};

// The wait before connection retry number `retry` (from 1).
Seconds connect_retry_delay(const TransportOptions& options, int retry);
class HttpError;
// Whether `failure` of `request` is tried again after `retries_done` retries (see `retries`).
bool worth_retrying(const TransportOptions& options, const Request& request, const HttpError& failure,
                    int retries_done);
// Tells the observer (or the log) what failed and when connection retry number `retry` follows; that wait.
Seconds announce_connect_retry(const TransportOptions& options, const std::exception& failure, int retry);

}  // namespace platform::http
