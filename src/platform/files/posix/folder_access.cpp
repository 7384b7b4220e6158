/*
 * Asks the system about the process's real user; a missing folder also gives false.
 */
#include "platform/files/folder_access.hpp"

#include <unistd.h>

namespace platform::files {

bool may_write_into(const std::filesystem::path& folder) { return ::access(folder.c_str(), W_OK) == 0; }

}  // namespace platform::files
