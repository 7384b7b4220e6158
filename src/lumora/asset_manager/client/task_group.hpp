#pragma once
#include <exception>
#include <functional>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>

#include "platform/event_loop/awaitable.hpp"

namespace lumora::asset_manager {

// Coroutines started together on one event loop and awaited together. The first failure is kept and
// reported once to `on_first_failure` (so the caller can tell the others to stop); wait() returns when
// every task has ended, and then rethrows that failure.
class TaskGroup {
public:
    explicit TaskGroup(boost::asio::any_io_executor executor, std::function<void()> on_first_failure = {});

    // Starts the task; it first runs when the loop gets to it, after what was queued before.
    void spawn(boost::asio::awaitable<void> task);
    boost::asio::awaitable<void> wait();

private:
    struct State {
        explicit State(const boost::asio::any_io_executor& executor);
        boost::asio::steady_timer all_ended;
        std::size_t running = 0;
        std::exception_ptr first_failure;
        std::function<void()> on_first_failure;
    };

    boost::asio::any_io_executor executor_;
    std::shared_ptr<State> state_;
};

}  // namespace lumora::asset_manager
