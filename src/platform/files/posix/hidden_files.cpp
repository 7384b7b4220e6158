/*
 * Keeps the shared call available on POSIX, leaving the path untouched.
 */
#include "platform/files/hidden_files.hpp"

namespace platform::files {

void hide_file_or_dir(const std::filesystem::path&) {}

}  // namespace platform::files
