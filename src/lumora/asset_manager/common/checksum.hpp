#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/files/open_folder.hpp"

namespace lumora::asset_manager {

// SHA-1 of the file's bytes as 40 lowercase hexadecimal digits. std::filesystem::filesystem_error when
// the file cannot be opened or read. With the size the file was just seen to have, a read that falls short
// exactly there is taken as the end of the file, which saves the read that would only confirm it; a file of
// any other length is read to its end as without it.
std::string calculate_checksum(const std::filesystem::path& path,
                               std::optional<std::uintmax_t> known_size = std::nullopt);
// The same for the file `name` of an open folder, a link there followed.
std::string calculate_checksum(const platform::files::OpenFolder& folder, const platform::files::EntryName& name,
                               std::optional<std::uintmax_t> known_size = std::nullopt);

}  // namespace lumora::asset_manager
