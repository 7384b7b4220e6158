#pragma once
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/process/unique_handle.hpp"

// What the system lists about every process: from /proc on Linux, from libproc on macOS, elsewhere (and
// in the portable build) from the ps command.
namespace platform::process::posix {

// (process, parent) for every process at this moment.
std::vector<std::pair<Pid, Pid>> process_parent_pairs();

// The short name of the program `pid` runs, if the process exists.
std::optional<std::string> process_name(Pid pid);

}  // namespace platform::process::posix
