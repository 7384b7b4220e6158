#pragma once
#include <chrono>

#include "platform/process/unique_handle.hpp"

// Noticing that a process ended where there is no pidfd to wait on: by looking again at growing intervals.
namespace platform::process::posix {

// Whether `pid` has ended. A child of ours counts once it has exited, without being reaped here, so that
// its owner still collects the status; any other process once it is gone (an exited process that its
// parent has not yet reaped still counts as running).
bool has_ended(Pid pid);

// Whether a process with this ID exists (a zombie included).
bool process_exists(Pid pid);

// The pauses between looks: short at first, so that a quick exit is seen quickly, then at most 50 ms.
class PollInterval {
public:
    std::chrono::milliseconds next();

private:
    std::chrono::milliseconds current_{1};
};

}  // namespace platform::process::posix
