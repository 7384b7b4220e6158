/*
 * Makes the missing levels of a path from the top down, giving each new folder its own security
 * attributes.
 */
#include "platform/files/private_folders.hpp"

#include <system_error>

#include "platform/files/windows/private_security.hpp"

namespace platform::files {

void create_private_folders(const std::filesystem::path& folder) {
    if (folder.empty() || std::filesystem::exists(folder)) return;
    if (folder.has_relative_path()) create_private_folders(folder.parent_path());
    windows::PrivateSecurity security(windows::PrivateSecurity::Scope::passed_on);
    if (CreateDirectoryW(folder.c_str(), security.attributes())) return;
    const DWORD error = GetLastError();
    // A folder that appeared since the check above is accepted as it is.
    if (error != ERROR_ALREADY_EXISTS) {
        throw std::filesystem::filesystem_error("cannot create folder", folder,
                                                std::error_code(static_cast<int>(error), std::system_category()));
    }
}

}  // namespace platform::files
