/*
 * Runs the work on a second thread while the calling thread waits on a future in slices and calls
 * the beat between them. The worker settles the promise with success or with the exception that
 * escaped, which ends the wait. The inner block joins the thread before get() raises that
 * exception again in the caller.
 */
#include "lumora/run_agent/commands/progress_heartbeat.hpp"

#include <future>
#include <thread>

namespace lumora::run_agent::commands {
namespace {

// Joins on every way out, so that the work never outlives the objects it uses.
class JoiningThread {
public:
    explicit JoiningThread(std::function<void()> body) : thread_(std::move(body)) {}
    ~JoiningThread() { thread_.join(); }
    JoiningThread(const JoiningThread&) = delete;
    JoiningThread& operator=(const JoiningThread&) = delete;

private:
    std::thread thread_;
};

}  // namespace

void run_with_progress_heartbeat(const std::function<void()>& work, const std::function<void()>& beat,
                                 std::chrono::milliseconds slice) {
    std::promise<void> outcome;
    std::future<void> finished = outcome.get_future();
    {
        // Declared after the promise and joined at the end of the block, so the promise still
        // exists when the worker settles it, even if beat throws.
        JoiningThread worker([&] {
            try {
                work();
                outcome.set_value();
            } catch (...) {
                outcome.set_exception(std::current_exception());
            }
        });
        while (finished.wait_for(slice) != std::future_status::ready) beat();
    }
    finished.get();
}

}  // namespace lumora::run_agent::commands
