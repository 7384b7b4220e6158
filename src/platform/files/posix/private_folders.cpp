/*
 * Climbs from the requested folder to the nearest existing ancestor, then makes the missing levels
 * with mkdir on the way back down.
 */
#include "platform/files/private_folders.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

namespace platform::files {

void create_private_folders(const std::filesystem::path& folder) {
    if (folder.empty() || std::filesystem::exists(folder)) return;
    if (folder.has_relative_path()) create_private_folders(folder.parent_path());
    // EEXIST counts as success: for "a/b/" the parent step has already made "a/b".
    if (::mkdir(folder.c_str(), 0750) != 0 && errno != EEXIST) {
        throw std::filesystem::filesystem_error("cannot create folder", folder,
                                                std::error_code(errno, std::generic_category()));
    }
}

}  // namespace platform::files
