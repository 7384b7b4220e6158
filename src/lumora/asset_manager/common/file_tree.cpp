#include "lumora/asset_manager/common/file_tree.hpp"

#include <algorithm>

#include "platform/files/links.hpp"
#include "platform/system/utf8_path.hpp"

namespace lumora::asset_manager {
using platform::system::path_to_utf8;
namespace {

void walk(const std::filesystem::path& folder, std::vector<std::filesystem::directory_entry>& out) {
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (is_real_directory(entry)) {
            walk(entry.path(), out);
        } else {
            out.push_back(entry);
        }
    }
}

}  // namespace

bool is_real_directory(const std::filesystem::directory_entry& entry) {
    return std::filesystem::is_directory(platform::files::link_status(entry));
}

std::vector<std::filesystem::directory_entry> scantree(const std::filesystem::path& folder) {
    std::vector<std::filesystem::directory_entry> entries;
    walk(folder, entries);
    return entries;
}

std::string get_local_path(const std::filesystem::path& path, const std::filesystem::path& base) {
    std::string local = path_to_utf8(path.lexically_relative(base));
    std::replace(local.begin(), local.end(), '\\', '/');
    return local;
}

std::string get_remote_path(const std::string& local_path, const std::string& version_url) {
    return version_url + "/files/" + local_path;
}

}  // namespace lumora::asset_manager
