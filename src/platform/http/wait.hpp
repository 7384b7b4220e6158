#pragma once
#include <chrono>
#include <functional>
#include <stop_token>

#include "platform/event_loop/awaitable.hpp"

namespace platform::http {

using Seconds = std::chrono::duration<double>;

// Waits between attempts are injectable so that tests of back-off do not sleep.
using Sleep = std::function<void(Seconds)>;
using AsyncSleep = std::function<boost::asio::awaitable<void>(Seconds)>;

// Blocks the calling thread.
void sleep_for(Seconds delay);
// Blocks the calling thread until `delay` has passed (true) or stop is requested (false, at once).
bool sleep_unless_stopped(Seconds delay, std::stop_token stop);
// Suspends only the calling coroutine, on a timer of its executor.
boost::asio::awaitable<void> async_sleep_for(Seconds delay);
// The same until `delay` has passed (true) or stop is requested (false, within a second: the timer is not
// woken from the thread that requests the stop).
boost::asio::awaitable<bool> async_sleep_unless_stopped(Seconds delay, std::stop_token stop);

// factor * 2^(attempt-1), capped at `max`: the wait before repetition number `attempt` (from 1).
Seconds exponential_backoff(Seconds factor, int attempt, Seconds max);

}  // namespace platform::http
