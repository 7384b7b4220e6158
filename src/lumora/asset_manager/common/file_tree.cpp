#include "lumora/asset_manager/common/file_tree.hpp"

#include <algorithm>

#include "platform/files/links.hpp"
#include "platform/system/utf8_path.hpp"

namespace lumora::asset_manager {
using platform::system::path_to_utf8;
namespace {

// Local paths use "/" whatever separator the platform's paths have.
void to_local_separators(std::string& text) { std::replace(text.begin(), text.end(), '\\', '/'); }

// `prefix` is the folder's local path with a trailing "/" (empty for the walked folder); it is extended for
// each entry and given back as it came.
void walk(const std::filesystem::path& folder, std::string& prefix, const EnterFolder& enter, const VisitEntry& visit) {
    const std::size_t length = prefix.size();
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::string name = path_to_utf8(entry.path().filename());
        to_local_separators(name);
        prefix.resize(length);
        prefix += name;
        if (!is_real_directory(entry)) {
            visit(entry, prefix);
        } else if (!enter || enter(prefix)) {
            prefix += '/';
            walk(entry.path(), prefix, enter, visit);
        }
    }
    prefix.resize(length);
}

}  // namespace

bool is_real_directory(const std::filesystem::directory_entry& entry) {
    return std::filesystem::is_directory(platform::files::link_status(entry));
}

std::vector<std::filesystem::directory_entry> scantree(const std::filesystem::path& folder) {
    std::vector<std::filesystem::directory_entry> entries;
    walk_tree(folder, {},
              [&](const std::filesystem::directory_entry& entry, const std::string&) { entries.push_back(entry); });
    return entries;
}

void walk_tree(const std::filesystem::path& folder, const EnterFolder& enter, const VisitEntry& visit) {
    std::string prefix;
    if (!enter || enter(prefix)) walk(folder, prefix, enter, visit);
}

std::string get_local_path(const std::filesystem::path& path, const std::filesystem::path& base) {
    std::string local = path_to_utf8(path.lexically_relative(base));
    to_local_separators(local);
    return local;
}

std::string get_remote_path(const std::string& local_path, const std::string& version_url) {
    return version_url + "/files/" + local_path;
}

}  // namespace lumora::asset_manager
