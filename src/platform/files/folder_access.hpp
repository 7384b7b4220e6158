#pragma once
#include <filesystem>

namespace platform::files {

// Whether this process may create files in `folder`. Windows answers true: its access lists are only
// checked for certain when the folder is used.
bool may_write_into(const std::filesystem::path& folder);

}  // namespace platform::files
