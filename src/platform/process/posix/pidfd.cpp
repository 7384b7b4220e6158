/*
 * Opens a descriptor that stands for a process and waits on it with poll, which finds it readable
 * once the process has ended. Where the system call is not built in, opening fails with ENOSYS, so
 * callers take the same fallback as on an old kernel.
 */
#include "platform/process/posix/pidfd.hpp"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>

#include "platform/process/deadline.hpp"

#if defined(SYS_pidfd_open) && !defined(ZAT_PORTABLE_POSIX)
#define ZAT_HAVE_PIDFD 1
#endif

namespace platform::process::posix {

UniqueHandle open_pidfd([[maybe_unused]] Pid pid) noexcept {
#ifdef ZAT_HAVE_PIDFD
    const long fd = ::syscall(SYS_pidfd_open, pid, 0);
    if (fd >= 0) return UniqueHandle(static_cast<int>(fd));
#else
    errno = ENOSYS;
#endif
    return UniqueHandle();
}

bool pidfds_unavailable(int error) noexcept { return error == ENOSYS || error == EPERM; }

bool wait_pidfd(NativeHandle pidfd, int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        // Worked out again after an interrupted poll, so that signals do not stretch the wait; a
        // negative timeout becomes -1, which poll takes as no limit.
        const int remaining = timeout_ms >= 0 ? static_cast<int>(time_left(deadline).count()) : -1;
        pollfd entry{pidfd, POLLIN, 0};
        const int ready = ::poll(&entry, 1, remaining);
        if (ready > 0) return true;
        if (ready == 0) return false;
        if (errno != EINTR) throw std::system_error(errno, std::generic_category(), "poll on a pidfd");
    }
}

}  // namespace platform::process::posix
