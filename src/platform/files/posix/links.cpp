#include "platform/files/links.hpp"

namespace platform::files {
namespace fs = std::filesystem;

fs::file_status link_status(const fs::path& path) { return fs::symlink_status(path); }

// The entry's predicates answer from the type the walk has read, where the system gave one; its
// symlink_status() would ask the system again.
fs::file_status link_status(const fs::directory_entry& entry) {
    if (entry.is_symlink()) return fs::file_status(fs::file_type::symlink);
    if (entry.is_directory()) return fs::file_status(fs::file_type::directory);
    if (entry.is_regular_file()) return fs::file_status(fs::file_type::regular);
    return entry.symlink_status();
}

}  // namespace platform::files
