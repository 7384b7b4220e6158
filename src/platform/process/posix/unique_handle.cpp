/*
 * Closes the owned descriptor, if there is one, before taking over the new one.
 */
#include "platform/process/unique_handle.hpp"

#include <unistd.h>

namespace platform::process {

void UniqueHandle::reset(NativeHandle handle) noexcept {
    if (handle_ >= 0) ::close(handle_);
    handle_ = handle;
}

}  // namespace platform::process
