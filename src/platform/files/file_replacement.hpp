#pragma once
#include <filesystem>

namespace platform::files {

// Moves the file `from` over `to` in one step. When `to` is a regular file, `from` first takes its
// permission bits (on Windows its hidden and read-only attributes), so a replaced script stays executable
// and a hidden file stays hidden. A link at `to` is replaced itself, never followed. Throws
// std::filesystem::filesystem_error (std::system_error on Windows) naming the files when that fails; `to`
// is then as it was.
void replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace platform::files
