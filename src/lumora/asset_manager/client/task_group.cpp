/*
 * Counts the running coroutines in a State shared with their completion handlers, and uses a timer
 * set to the end of time as the signal that the count has reached zero.
 */
#include "lumora/asset_manager/client/task_group.hpp"

#include <boost/asio/redirect_error.hpp>

#include "platform/event_loop/co_spawn.hpp"

namespace lumora::asset_manager {
namespace asio = boost::asio;

TaskGroup::State::State(const asio::any_io_executor& executor)
    : all_ended(executor, asio::steady_timer::time_point::max()) {}

TaskGroup::TaskGroup(asio::any_io_executor executor, std::function<void()> on_first_failure)
    : executor_(std::move(executor)), state_(std::make_shared<State>(executor_)) {
    state_->on_first_failure = std::move(on_first_failure);
}

void TaskGroup::spawn(asio::awaitable<void> task) {
    ++state_->running;
    // The handler holds its own reference to the state, so a task that ends after the group is
    // destroyed still has a counter to decrement.
    asio::co_spawn(executor_, std::move(task), [state = state_](std::exception_ptr failure) {
        if (failure && !state->first_failure) {
            state->first_failure = failure;
            if (state->on_first_failure) state->on_first_failure();
        }
        if (--state->running == 0) state->all_ended.cancel();
    });
}

asio::awaitable<void> TaskGroup::wait() {
    // Cancelling wakes only waits already pending, so the count is tested before each wait.
    while (state_->running > 0) {
        boost::system::error_code ignored;
        co_await state_->all_ended.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
    if (state_->first_failure) std::rethrow_exception(state_->first_failure);
}

}  // namespace lumora::asset_manager
