#pragma once
#include <chrono>
#include <cstddef>
#include <utility>
#include <vector>

#include "platform/process/unique_handle.hpp"

namespace platform::process {

// Every descendant of `root` at this moment (children, their children, and so on), each parent before
// its children. A process whose parent has ended has been handed to another parent and is no longer a
// descendant.
std::vector<Pid> descendants(Pid root);

// The same walk over a snapshot of (process, parent) pairs, for platforms that list processes that way.
std::vector<Pid> descendants_in(const std::vector<std::pair<Pid, Pid>>& process_parent_pairs, Pid root);

// A fixed set of processes to wait for. Each is tracked by a handle that stays bound to that process, so
// a process ID reused meanwhile by an unrelated process is never mistaken for it.
class ExitWatch {
public:
    // Processes that no longer exist are left out.
    explicit ExitWatch(const std::vector<Pid>& pids);

    bool contains(Pid pid) const;
    // The number of watched processes that have not yet ended.
    std::size_t alive();
    // Waits until every watched process has ended or `timeout` has passed; returns `alive()`.
    std::size_t wait_all(std::chrono::milliseconds timeout);
    // The watched processes not seen ending by the last wait.
    std::vector<Pid> running() const;

private:
    std::vector<std::pair<Pid, UniqueHandle>> running_;
    std::vector<Pid> all_;
};

}  // namespace platform::process
