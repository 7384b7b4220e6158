#pragma once
#include <optional>

#include "platform/process/unique_handle.hpp"

namespace platform::process::posix {

// The process group of `pid`; std::nullopt when no such process exists. Any other failure throws
// ProcessError.
std::optional<Pid> process_group_of(Pid pid);

// Sends `signal` to every process of the group: true when sent, false when the group no longer exists.
// Any other failure throws ProcessError.
bool signal_group(Pid pgid, int signal);

}  // namespace platform::process::posix
