#pragma once
#include <filesystem>
#include <string>

namespace lumora::asset_manager {

// SHA-1 of the file's bytes as 40 lowercase hexadecimal digits. std::filesystem::filesystem_error when
// the file cannot be opened or read.
std::string calculate_checksum(const std::filesystem::path& path);

}  // namespace lumora::asset_manager
