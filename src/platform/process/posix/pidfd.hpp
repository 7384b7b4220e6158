#pragma once
#include "platform/process/unique_handle.hpp"

namespace platform::process::posix {

// A pidfd for `pid` (Linux 5.3 and later), or an empty handle with errno set: ESRCH when there is no such
// process; ENOSYS (or EPERM from a container's system-call filter) where the system has no pidfds, as on
// macOS, older kernels and the portable build. glibc 2.36 declares pidfd_open without C linkage, so the
// system call is made directly.
UniqueHandle open_pidfd(Pid pid) noexcept;

// Whether a failed open_pidfd means that the system has none, so that callers fall back to looking again.
bool pidfds_unavailable(int error) noexcept;

// Waits until the pidfd reports its process ended or `timeout_ms` passes (-1: no limit); true if ended.
bool wait_pidfd(NativeHandle pidfd, int timeout_ms);

}  // namespace platform::process::posix
