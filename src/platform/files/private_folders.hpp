#pragma once
#include <filesystem>

namespace platform::files {

// Creates `folder` and whichever of its parents are missing as the agent's own folders, which only the agent
// writes. On Windows each gets an access list of its own, not inherited from its parent (%ProgramData% lets
// every user create files): full control for SYSTEM, Administrators and the account the process runs as, passed
// on to everything later created inside. On POSIX each gets mode 0750 (less what the umask takes away): the
// Debian package's group reads the suites and logs, other users nothing. Folders that exist are left as they
// are. std::filesystem::filesystem_error naming the folder that cannot be created.
void create_private_folders(const std::filesystem::path& folder);

}  // namespace platform::files
