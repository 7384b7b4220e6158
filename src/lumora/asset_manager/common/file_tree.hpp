#pragma once
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/files/open_folder.hpp"

namespace lumora::asset_manager {

// Every entry beneath `folder` that is not a folder (regular files, links of any kind, special files),
// depth first in the order the operating system lists them. Links to folders are yielded, never
// entered, so link loops cannot trap the walk. File-system errors reach the caller.
std::vector<std::filesystem::directory_entry> scantree(const std::filesystem::path& folder);

// Whether a walk enters a real folder, by its local path ("" for the walked folder itself).
using EnterFolder = std::function<bool(const std::string& local_path)>;
// Called with each entry a walk yields and its local path.
using VisitEntry = std::function<void(const std::filesystem::directory_entry& entry, const std::string& local_path)>;

// The walk of scantree, handing each entry over as it is read together with its local path (as get_local_path
// gives it, built along the way rather than from the full path). `enter` (when given) is asked once per real
// folder, so a folder it refuses costs nothing beneath it.
void walk_tree(const std::filesystem::path& folder, const EnterFolder& enter, const VisitEntry& visit);

// Called with each entry a walk through open folders yields: the folder it is in (open as long as the caller
// keeps it), the entry and its local path.
using VisitInFolder = std::function<void(const std::shared_ptr<const platform::files::OpenFolder>& folder,
                                         const platform::files::FolderEntry& entry, const std::string& local_path)>;

// The walk of walk_tree through open folders, for work that looks at each file: the file is then named by its
// folder and its own name, and the type the listing gave saves a look at each entry. A folder that turns into a
// link between its listing and its opening is refused (std::filesystem::filesystem_error), never entered.
void walk_open_folders(const std::filesystem::path& folder, const EnterFolder& enter, const VisitInFolder& visit);

// Whether the entry is a folder to descend into: a real folder, not a link to one.
bool is_real_directory(const std::filesystem::directory_entry& entry);

// `path` relative to `base` as UTF-8, with "/" as separator on every platform.
std::string get_local_path(const std::filesystem::path& path, const std::filesystem::path& base);

// Where the server serves a file of a version: the version URL, "/files/", the local path.
std::string get_remote_path(const std::string& local_path, const std::string& version_url);

}  // namespace lumora::asset_manager
