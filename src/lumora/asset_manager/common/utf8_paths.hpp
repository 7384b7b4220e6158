#pragma once
#include <filesystem>
#include <string>
#include <string_view>

namespace lumora::asset_manager {

// Paths as UTF-8 text and back. Local paths, asset names and SuiteInfo paths are UTF-8 on every platform,
// while a path's narrow form on Windows is the ANSI code page; on POSIX the bytes pass unchanged.
std::string path_to_utf8(const std::filesystem::path& path);
std::filesystem::path utf8_to_path(std::string_view text);

}  // namespace lumora::asset_manager
