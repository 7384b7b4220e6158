#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace lumora::asset_manager {

// Where a file with this local path ("/" separated, UTF-8) goes inside `folder`. AssetManagerException
// when the path is absent or empty, absolute, names a drive, leads outside the folder through "..", or
// passes through an existing link or non-folder inside it, so a server's index can never make the
// client write anywhere but beneath the folder.
std::filesystem::path target_inside(const std::filesystem::path& folder, const std::optional<std::string>& local_path);

}  // namespace lumora::asset_manager
