#pragma once
#include <filesystem>
#include <optional>

// The one link test of the agent, for every place that must not follow a link: folder walks, deletes and the
// files it writes. A link is a symbolic link, and on Windows also a junction or any other reparse point that
// stands for another name. (MinGW's standard library answers symlink_status with a plain stat there, so
// std::filesystem never reports a link on Windows.)
namespace platform::files {

// The status of `path` itself, never of what a link there leads to: file_type::symlink for a link as above,
// else the file's own type (not_found when nothing is there). std::filesystem::filesystem_error naming the path
// when it cannot be read.
std::filesystem::file_status link_status(const std::filesystem::path& path);

// The same for an entry of a folder walk; on POSIX from what the walk has read already.
std::filesystem::file_status link_status(const std::filesystem::directory_entry& entry);

inline bool is_link(const std::filesystem::path& path) { return std::filesystem::is_symlink(link_status(path)); }

inline bool is_link(const std::filesystem::directory_entry& entry) {
    return std::filesystem::is_symlink(link_status(entry));
}

// The first link on the way from `base` (a folder, not itself checked) through the components of the relative
// path `relative`, the last one included; none when there is none before the way reaches a name that does not
// exist.
std::optional<std::filesystem::path> first_link_below(const std::filesystem::path& base,
                                                      const std::filesystem::path& relative);

}  // namespace platform::files
