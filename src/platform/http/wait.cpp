/*
 * Provides blocking and coroutine waits, with and without a stop token, and the back-off
 * arithmetic for the length of a wait.
 */
#include "platform/http/wait.hpp"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "platform/event_loop/co_spawn.hpp"

namespace platform::http {

void sleep_for(Seconds delay) {
    if (delay.count() > 0) std::this_thread::sleep_for(delay);
}

bool sleep_unless_stopped(Seconds delay, std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any woken;
    std::unique_lock lock(mutex);
    // Nothing notifies `woken`, and the false predicate keeps a spurious wake-up from ending the
    // wait early. That leaves the time-out and the stop token, so the token alone tells which it
    // was.
    woken.wait_for(lock, stop, delay, [] { return false; });
    return !stop.stop_requested();
}

boost::asio::awaitable<void> async_sleep_for(Seconds delay) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    // The timer counts whole clock ticks, and a duration in double does not convert to them
    // implicitly.
    timer.expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(delay));
    co_await timer.async_wait(boost::asio::use_awaitable);
}

boost::asio::awaitable<bool> async_sleep_unless_stopped(Seconds delay, std::stop_token stop) {
    // Sleeps in slices of at most a second and checks the token before each: 2.5 s becomes 1, 1
    // and 0.5.
    while (delay > Seconds(0)) {
        if (stop.stop_requested()) co_return false;
        const Seconds slice = std::min(delay, Seconds(1));
        co_await async_sleep_for(slice);
        delay -= slice;
    }
    // Catches a stop during the last slice, or before a wait of zero length.
    co_return !stop.stop_requested();
}

// With factor 0.5 s, attempt 3 gives 0.5 * 2^2 = 2 s, unless `max` is lower.
Seconds exponential_backoff(Seconds factor, int attempt, Seconds max) {
    if (attempt < 1) return Seconds(0);
    // Clamp the exponent: beyond 2^62 every realistic cap has long been reached.
    const double growth = std::ldexp(1.0, std::min(attempt - 1, 62));
    return std::min(Seconds(factor.count() * growth), max);
}

}  // namespace platform::http
