#pragma once
#include <filesystem>
#include <fstream>

namespace lumora::asset_manager {

// Opens `path` for writing, emptied and positioned at its start. An existing file is reopened rather than
// re-created, so its attributes (the hidden one on Windows included) stay and a hidden file can be
// rewritten; a missing one is created, and so is one where a link stood (the link is removed, never
// written through). Text mode writes the platform's line breaks. Throws
// std::filesystem::filesystem_error naming the path when the file cannot be opened.
std::fstream open_file_for_writing(const std::filesystem::path& path, bool is_binary = false);

}  // namespace lumora::asset_manager
