/*
 * Defines the platform's process ID and handle types and a move-only owner for one handle. Moving
 * goes through release(), which leaves the source empty, so a handle is closed by one owner only.
 */
#pragma once
#include <utility>

namespace platform::process {

#ifdef _WIN32
using Pid = unsigned long;
using NativeHandle = void*;
// CreateFileW and CreateNamedPipeW fail with INVALID_HANDLE_VALUE instead, which would count as
// owned here; check for it before wrapping their result.
inline const NativeHandle INVALID_NATIVE_HANDLE = nullptr;
#else
using Pid = int;
using NativeHandle = int;
inline constexpr NativeHandle INVALID_NATIVE_HANDLE = -1;
#endif

// Closes the file descriptor (POSIX) or handle (Windows) it owns.
class UniqueHandle {
public:
    UniqueHandle() = default;
    explicit UniqueHandle(NativeHandle handle) noexcept : handle_(handle) {}
    UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.release()) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    ~UniqueHandle() { reset(); }

    NativeHandle get() const noexcept { return handle_; }
    explicit operator bool() const noexcept { return handle_ != INVALID_NATIVE_HANDLE; }
    // Gives up ownership without closing; the caller must close the handle.
    NativeHandle release() noexcept { return std::exchange(handle_, INVALID_NATIVE_HANDLE); }
    void reset(NativeHandle handle = INVALID_NATIVE_HANDLE) noexcept;

private:
    NativeHandle handle_ = INVALID_NATIVE_HANDLE;
};

}  // namespace platform::process
