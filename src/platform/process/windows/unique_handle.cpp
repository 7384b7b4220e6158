/*
 * Closes the held handle before taking the new one, skipping null and INVALID_HANDLE_VALUE.
 */
#include "platform/process/unique_handle.hpp"

#include <windows.h>

namespace platform::process {

void UniqueHandle::reset(NativeHandle handle) noexcept {
    if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    handle_ = handle;
}

}  // namespace platform::process
