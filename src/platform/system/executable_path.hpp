#pragma once
#include <filesystem>

namespace platform::system {

// The absolute path of the running program's executable. Throws std::runtime_error when the system
// cannot tell.
std::filesystem::path executable_path();

}  // namespace platform::system
