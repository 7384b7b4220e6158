#pragma once
#include <filesystem>
#include <string>

namespace lumora::asset_manager {

// The whole content of `file`; std::filesystem::filesystem_error naming it when it cannot be read.
std::string read_file_bytes(const std::filesystem::path& file);

// Replaces the content of `file` with `bytes`, keeping the attributes of an existing file (see
// open_file_for_writing); std::filesystem::filesystem_error naming it when it cannot be written.
void write_file_bytes(const std::filesystem::path& file, const std::string& bytes);

}  // namespace lumora::asset_manager
