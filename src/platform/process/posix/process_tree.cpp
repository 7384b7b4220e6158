/*
 * Lists a process's descendants from the ps snapshot and waits for a set of processes to end. The
 * constructor opens a pidfd for each process where the system has them; wait_all then sleeps in
 * poll and drops ended processes from running_, which the portable methods of the class read. all_
 * is left untouched by the waiting.
 */
#include "platform/process/process_tree.hpp"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/process/deadline.hpp"
#include "platform/process/posix/exit_poll.hpp"
#include "platform/process/posix/pidfd.hpp"
#include "platform/process/posix/process_list.hpp"
#include "platform/process/process.hpp"

namespace platform::process {

std::vector<Pid> descendants(Pid root) { return descendants_in(posix::process_parent_pairs(), root); }

ExitWatch::ExitWatch(const std::vector<Pid>& pids) {
    for (const Pid pid : pids) {
        UniqueHandle pidfd = posix::open_pidfd(pid);
        if (!pidfd) {
            // Saved at once, since later calls may overwrite errno.
            const int error = errno;
            if (!posix::pidfds_unavailable(error)) {
                if (error == ESRCH) continue;
                throw ProcessError("Cannot watch process " + std::to_string(pid) + ": " + std::strerror(error));
            }
            // Without pidfds the process is kept with an empty handle, which wait_all recognises
            // and checks by its ID.
            if (!posix::process_exists(pid)) continue;
        }
        all_.push_back(pid);
        running_.emplace_back(pid, std::move(pidfd));
    }
}

// Processes with a pidfd are waited for in poll; those without (no pidfds on this system) are looked at
// again after each interval.
std::size_t ExitWatch::wait_all(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    posix::PollInterval interval;
    while (!running_.empty()) {
        std::vector<pollfd> entries;
        bool unwatched = false;
        for (const auto& [pid, pidfd] : running_) {
            entries.push_back({pidfd.get(), POLLIN, 0});  // a negative descriptor is skipped by poll
            unwatched = unwatched || !pidfd;
        }
        const auto left = time_left(deadline);
        // A process without a pidfd cannot wake poll, so the sleep is cut short: with 3000 ms left
        // and an interval of 50 ms, poll returns after at most 50 ms.
        const auto pause = unwatched ? std::min(left, interval.next()) : left;
        const int ready = ::poll(entries.data(), entries.size(), static_cast<int>(pause.count()));
        if (ready < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "poll on process handles");
        }
        std::size_t kept = 0;
        for (std::size_t i = 0; i < running_.size(); ++i) {
            const bool ended = running_[i].second ? entries[i].revents != 0 : posix::has_ended(running_[i].first);
            // Compacts the survivors to the front in order. While nothing has ended, kept equals i
            // and the element is moved onto itself, which UniqueHandle's move assignment ignores.
            if (!ended) running_[kept++] = std::move(running_[i]);
        }
        running_.resize(kept);
        // Tested after the scan, so a timeout of zero still looks at every process once; alive()
        // depends on that.
        if (left.count() == 0) break;
    }
    return running_.size();
}

}  // namespace platform::process
