#pragma once
#include <string_view>

namespace platform::system {

// Names the calling thread for debuggers, process listings and crash reports. Linux keeps only the first
// 15 bytes. Best effort: a name the system refuses is left out.
void name_this_thread(std::string_view name) noexcept;

}  // namespace platform::system
