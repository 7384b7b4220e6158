/*
 * Holds the platform-independent half of the process tree code: the walk over a snapshot of pairs
 * and the simple queries on ExitWatch.
 */
#include "platform/process/process_tree.hpp"

#include <algorithm>
#include <map>

namespace platform::process {

// Indexes the pairs by parent, then walks down from root with a stack; root itself is not in the
// result. With pairs (2,1), (3,1), (4,2) and root 1, it finds 2 and 3, pops 3, then pops 2 and
// finds 4: {2, 3, 4}.
std::vector<Pid> descendants_in(const std::vector<std::pair<Pid, Pid>>& process_parent_pairs, Pid root) {
    std::multimap<Pid, Pid> children;
    for (const auto& [pid, parent] : process_parent_pairs)
        if (pid != parent) children.emplace(parent, pid);  // Windows' idle process is its own parent
    std::vector<Pid> found;
    std::vector<Pid> pending{root};
    while (!pending.empty()) {
        const Pid parent = pending.back();
        pending.pop_back();
        const auto [first, last] = children.equal_range(parent);
        for (auto it = first; it != last; ++it) {
            found.push_back(it->second);
            pending.push_back(it->second);
        }
    }
    return found;
}

std::vector<Pid> ExitWatch::running() const {
    std::vector<Pid> pids;
    for (const auto& [pid, handle] : running_) pids.push_back(pid);
    return pids;
}

// Stays true after the process has ended, because all_ is not trimmed.
bool ExitWatch::contains(Pid pid) const { return std::find(all_.begin(), all_.end(), pid) != all_.end(); }

std::size_t ExitWatch::alive() { return wait_all(std::chrono::milliseconds(0)); }

}  // namespace platform::process
