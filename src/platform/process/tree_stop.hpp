#pragma once
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <spdlog/logger.h>

#include "platform/process/process_control.hpp"

namespace platform::process {

// How firmly one process is asked to end when a process tree is ended one process at a time.
enum class ShutdownSignal { TERMINATE, KILL };

// Ends a supervised program together with every process it started, the way the platform allows: on
// Windows through a job object set up after each launch (or, where that failed, by ending the process tree
// child-first); on POSIX systems by signalling the process group that the program leads. Each step and
// failure is logged to the logger given at creation, naming the program by its subject ("QTE"). Failures
// are logged, not thrown, but for one: on POSIX systems a failure other than a vanished process while the
// tree is collected and waited for reaches the caller.
class TreeStop {
public:
    virtual ~TreeStop() = default;
    // Called right after each launch of the program, on any thread.
    virtual void adopt(Pid pid) = 0;
    // Ends the program `pid`, when there is one whose exit has not been seen, and every process it started;
    // returns when they have ended or the bounded waits have passed. Callable from any thread.
    virtual void stop(std::optional<Pid> pid) = 0;
};

// How long a program and its descendants get to end after they were asked to, before they are forced.
inline constexpr std::chrono::milliseconds DEFAULT_STOP_GRACE = std::chrono::seconds(5);

// The running platform's way.
std::unique_ptr<TreeStop> system_tree_stop(std::shared_ptr<spdlog::logger> logger, std::string subject,
                                           std::chrono::milliseconds grace = DEFAULT_STOP_GRACE);

}  // namespace platform::process
