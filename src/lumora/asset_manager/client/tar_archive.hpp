#pragma once
#include <filesystem>
#include <string>
#include <vector>

namespace lumora::asset_manager {

// Writes a gzip-compressed tar archive at `archive_path` holding the files of `folder` named by
// `local_paths` ("/"-separated, relative to the folder), in that order, each as a regular file under its
// local path. A link is archived as the content of the file it leads to, and only when that file lies
// inside the folder; the bookkeeping folder ".zev" is never archived. AssetManagerException naming the
// file when a member is no regular file, leads out of the folder, or is bookkeeping; the failure's own
// error when a file cannot be read or the archive cannot be written.
void write_tar_gz(const std::filesystem::path& archive_path, const std::filesystem::path& folder,
                  const std::vector<std::string>& local_paths);

}  // namespace lumora::asset_manager
