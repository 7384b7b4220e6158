#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace lumora::asset_manager {

// SHA-1 of the file's bytes as 40 lowercase hexadecimal digits. std::filesystem::filesystem_error when
// the file cannot be opened or read. With the size the file was just seen to have, a read that falls short
// exactly there is taken as the end of the file, which saves the read that would only confirm it; a file of
// any other length is read to its end as without it.
std::string calculate_checksum(const std::filesystem::path& path,
                               std::optional<std::uintmax_t> known_size = std::nullopt);

}  // namespace lumora::asset_manager
