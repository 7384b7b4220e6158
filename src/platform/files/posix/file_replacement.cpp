/*
 * Replaces a file by renaming another over it, which works only within one file system.
 */
#include "platform/files/file_replacement.hpp"

namespace platform::files {

void replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    const std::filesystem::file_status replaced = std::filesystem::symlink_status(to);
    if (std::filesystem::is_regular_file(replaced)) {
        // Done before the rename, so the file never appears under its new name with the wrong
        // permissions.
        std::filesystem::permissions(from, replaced.permissions(), std::filesystem::perm_options::replace);
    }
    std::filesystem::rename(from, to);
}

}  // namespace platform::files
