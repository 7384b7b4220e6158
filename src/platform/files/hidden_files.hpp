#pragma once
#include <filesystem>

namespace platform::files {

// Marks a file or folder hidden. On Windows this sets the hidden attribute and throws std::system_error
// (with the thread's last error) when the attributes cannot be read or set; elsewhere a leading "." in
// the name already hides it and nothing is done.
void hide_file_or_dir(const std::filesystem::path& path);

}  // namespace platform::files
