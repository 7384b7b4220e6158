/*
 * Looks up and signals process groups, turning ESRCH into an ordinary result and other errors into
 * ProcessError, so that a caller racing with an exit has nothing to catch for it.
 */
#include "platform/process/posix/process_group.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/process/process.hpp"

namespace platform::process::posix {

std::optional<Pid> process_group_of(Pid pid) {
    const pid_t pgid = ::getpgid(pid);
    if (pgid >= 0) return pgid;
    if (errno == ESRCH) return std::nullopt;
    throw ProcessError("Cannot read the process group of process " + std::to_string(pid) + ": " + std::strerror(errno));
}

bool signal_group(Pid pgid, int signal) {
    // One member that may be signalled is enough for killpg to succeed.
    if (::killpg(pgid, signal) == 0) return true;
    if (errno == ESRCH) return false;
    throw ProcessError("Cannot send signal " + std::to_string(signal) + " to process group " + std::to_string(pgid) +
                       ": " + std::strerror(errno));
}

}  // namespace platform::process::posix
