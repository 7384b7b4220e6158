#pragma once
#include "platform/process/unique_handle.hpp"

namespace platform::process::posix {

// A pidfd for `pid`, or an empty handle with errno set (ESRCH: no such process). glibc 2.36 declares
// pidfd_open without C linkage, so the system call is made directly.
UniqueHandle open_pidfd(Pid pid) noexcept;

// Waits until the pidfd reports its process ended or `timeout_ms` passes (-1: no limit); true if ended.
bool wait_pidfd(NativeHandle pidfd, int timeout_ms);

}  // namespace platform::process::posix
