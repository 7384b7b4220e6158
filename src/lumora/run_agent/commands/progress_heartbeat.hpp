#pragma once
#include <chrono>
#include <functional>

namespace lumora::run_agent::commands {

// How often a long procedure tells the server that it is still at work.
inline constexpr std::chrono::milliseconds PROGRESS_HEARTBEAT_INTERVAL = std::chrono::seconds(10);

// Runs `work` on a thread of its own and waits for it in slices of `slice`, calling `beat` after every
// slice at whose end the work still runs; returns when the work has ended. The work is expected to report
// its own outcome; a failure that escapes it anyway is raised here once the thread has ended.
void run_with_progress_heartbeat(const std::function<void()>& work, const std::function<void()>& beat,
                                 std::chrono::milliseconds slice = PROGRESS_HEARTBEAT_INTERVAL);

}  // namespace lumora::run_agent::commands
