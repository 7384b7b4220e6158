#include "lumora/asset_manager/common/file_tree.hpp"

#include <algorithm>

#include "platform/files/links.hpp"
#include "platform/system/utf8_path.hpp"

namespace lumora::asset_manager {
using platform::system::path_to_utf8;
namespace {

// Local paths use "/" whatever separator the platform's paths have.
void to_local_separators(std::string& text) { std::replace(text.begin(), text.end(), '\\', '/'); }

// The local path of the entry `name` of the folder whose local path (with a trailing "/") is the first `length`
// characters of `prefix`.
void name_entry(std::string& prefix, std::size_t length, const std::filesystem::path& name) {
    std::string local_name = path_to_utf8(name);
    to_local_separators(local_name);
    prefix.resize(length);
    prefix += local_name;
}

// `prefix` is the folder's local path with a trailing "/" (empty for the walked folder); it is extended for
// each entry and given back as it came.
void walk(const std::filesystem::path& folder, std::string& prefix, const EnterFolder& enter, const VisitEntry& visit) {
    const std::size_t length = prefix.size();
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        name_entry(prefix, length, entry.path().filename());
        if (!is_real_directory(entry)) {
            visit(entry, prefix);
        } else if (!enter || enter(prefix)) {
            prefix += '/';
            walk(entry.path(), prefix, enter, visit);
        }
    }
    prefix.resize(length);
}

// The visitor shares the folder but not its listing, which is the walk's alone.
void walk_open(const std::shared_ptr<platform::files::OpenFolder>& folder, std::string& prefix,
               const EnterFolder& enter, const VisitInFolder& visit) {
    using platform::files::EntryKind;
    using platform::files::OpenFolder;
    const std::size_t length = prefix.size();
    while (const auto entry = folder->next()) {
        name_entry(prefix, length, entry->name);
        if (entry->kind != EntryKind::folder) {
            visit(folder, *entry, prefix);
        } else if (!enter || enter(prefix)) {
            prefix += '/';
            walk_open(std::make_shared<OpenFolder>(*folder, entry->name), prefix, enter, visit);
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

void walk_open_folders(const std::filesystem::path& folder, const EnterFolder& enter, const VisitInFolder& visit) {
    std::string prefix;
    if (!enter || enter(prefix)) walk_open(std::make_shared<platform::files::OpenFolder>(folder), prefix, enter, visit);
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
