#include "lumora/asset_manager/client/target_path.hpp"

#include "lumora/asset_manager/common/exceptions.hpp"
#include "platform/files/links.hpp"
#include "platform/system/utf8_path.hpp"

namespace lumora::asset_manager {
using platform::system::path_from_utf8;
using platform::system::path_to_utf8;
namespace {

[[noreturn]] void refuse(const std::filesystem::path& folder, const std::string& local_path, const std::string& why) {
    throw AssetManagerException("Refusing to write \"" + local_path + "\" into " + path_to_utf8(folder) + ": " + why);
}

}  // namespace

std::filesystem::path target_inside(const std::filesystem::path& folder, const std::optional<std::string>& local_path) {
    if (!local_path || local_path->empty())
        refuse(folder, local_path.value_or(""), "the index entry has no local path");
    // The file system reads a path only up to a NUL byte, so "..\0/x" would name the parent folder.
    if (local_path->find('\0') != std::string::npos) refuse(folder, *local_path, "the path holds a NUL byte");
    const std::filesystem::path relative = path_from_utf8(*local_path).lexically_normal();
    if (relative.has_root_name() || relative.has_root_directory()) refuse(folder, *local_path, "the path is absolute");
    if (relative.empty() || relative == "." || *relative.begin() == ".." || !relative.has_filename()) {
        refuse(folder, *local_path, "the path leads outside the folder");
    }
    // A link (or file) standing where a parent folder should be would redirect the write.
    std::filesystem::path parent = folder;
    for (const auto& component : relative.parent_path()) {
        parent /= component;
        const auto status = platform::files::link_status(parent);
        if (std::filesystem::is_symlink(status) ||
            (std::filesystem::exists(status) && !std::filesystem::is_directory(status))) {
            refuse(folder, *local_path, path_to_utf8(parent) + " is not a folder");
        }
        if (!std::filesystem::exists(status)) break;
    }
    return folder / relative;
}

}  // namespace lumora::asset_manager
