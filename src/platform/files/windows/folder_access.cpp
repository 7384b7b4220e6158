/*
 * Answers yes for every folder without asking Windows about its access list.
 */
#include "platform/files/folder_access.hpp"

namespace platform::files {

bool may_write_into(const std::filesystem::path&) { return true; }

}  // namespace platform::files
