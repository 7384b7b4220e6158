#pragma once
#include <filesystem>
#include <string>
#include <vector>

namespace lumora::asset_manager {

// Every entry beneath `folder` that is not a folder (regular files, links of any kind, special files),
// depth first in the order the operating system lists them. Links to folders are yielded, never
// entered, so link loops cannot trap the walk. File-system errors reach the caller.
std::vector<std::filesystem::directory_entry> scantree(const std::filesystem::path& folder);

// Whether the entry is a folder to descend into: a real folder, not a link to one.
bool is_real_directory(const std::filesystem::directory_entry& entry);

// `path` relative to `base` as UTF-8, with "/" as separator on every platform.
std::string get_local_path(const std::filesystem::path& path, const std::filesystem::path& base);

// Where the server serves a file of a version: the version URL, "/files/", the local path.
std::string get_remote_path(const std::string& local_path, const std::string& version_url);

}  // namespace lumora::asset_manager
