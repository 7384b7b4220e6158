/*
 * Tells whether a process has ended or exists by asking the kernel without blocking, and supplies
 * the pauses between repeated looks.
 */
#include "platform/process/posix/exit_poll.hpp"

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/process/process.hpp"

namespace platform::process::posix {

bool has_ended(Pid pid) {
    for (;;) {
        // Zeroed so that si_pid reads 0 when waitid has nothing to report.
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0)
            return info.si_pid == pid;  // 0 while the child runs
        if (errno == EINTR) continue;
        if (errno == ECHILD) return !process_exists(pid);  // not our child, or already reaped
        throw ProcessError("Cannot look at process " + std::to_string(pid) + ": " + std::strerror(errno));
    }
}

// Signal 0 only checks; EPERM means the process is there but may not be signalled.
bool process_exists(Pid pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

// Yields 1, 2, 4, 8, 16, 32 and from then on 50 ms.
std::chrono::milliseconds PollInterval::next() {
    const auto pause = current_;
    current_ = std::min(current_ * 2, std::chrono::milliseconds(50));
    return pause;
}

}  // namespace platform::process::posix
