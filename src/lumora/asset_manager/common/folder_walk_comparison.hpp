#pragma once
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lumora/asset_manager/common/file_tree.hpp"
#include "lumora/asset_manager/common/ignore_rules.hpp"
#include "lumora/asset_manager/common/index_entry.hpp"
#include "lumora/asset_manager/common/parallel_for.hpp"
#include "platform/files/open_folder.hpp"

namespace lumora::asset_manager {

// Files compared at a time: enough to keep the threads busy, few enough that their paths take little memory.
inline constexpr std::size_t FOLDER_COMPARISON_BATCH = 4096;
// Folders a batch keeps open for its files at the most, well below the descriptors a process may hold.
inline constexpr std::size_t FOLDERS_OPEN_PER_BATCH = 256;

// The walk of a folder against index entries, whatever holds them. `take(local_path)` hands out the entry of
// a path at most once, as a `Found` (none when the index has no such path left); `entry_of(found)` is its
// IndexEntry. A file the rules exclude is passed over; any other file without an entry goes to `on_added` (with
// its local path) as the walk meets it; the files with one are compared in batches on several threads, so that
// the paths waiting for it stay few whatever the count, and each goes to `on_compared(found, differs, is_link)`
// in walk order.
template <class Found, class Take, class EntryOf, class OnAdded, class OnCompared>
void compare_folder_walk(const std::filesystem::path& folder, const IgnoreRules& ignore_rules, Take&& take,
                         EntryOf&& entry_of, OnAdded&& on_added, OnCompared&& on_compared) {
    using platform::files::OpenFolder;
    const IgnoredPaths ignored = ignore_rules.get_ignored_paths(folder);
    struct Comparison {
        Found found;
        std::shared_ptr<const OpenFolder> folder;
        platform::files::EntryName name;
        bool link;
    };
    std::vector<Comparison> batch;
    // Files come folder by folder, so a change of folder counts one more held open (a folder met again after a
    // sub-folder is counted twice, which only ends a batch sooner).
    const OpenFolder* last_folder = nullptr;
    std::size_t folders_open = 0;
    const auto compare_batch = [&] {
        std::vector<char> differs(batch.size(), 0);
        parallel_for(batch.size(), [&](std::size_t i) {
            differs[i] = entry_of(batch[i].found).is_modified(*batch[i].folder, batch[i].name);
        });
        for (std::size_t i = 0; i < batch.size(); ++i) on_compared(batch[i].found, differs[i] != 0, batch[i].link);
        batch.clear();
        last_folder = nullptr;
        folders_open = 0;
    };
    walk_open_folders(
        folder, [&](const std::string& local_path) { return !ignored.folders.contains(local_path); },
        [&](const std::shared_ptr<const OpenFolder>& in_folder, const platform::files::FolderEntry& entry,
            const std::string& local_path) {
            if (ignored.files.contains(local_path)) return;
            std::optional<Found> found = take(local_path);
            if (!found) {
                on_added(local_path);
                return;
            }
            if (in_folder.get() != last_folder) {
                last_folder = in_folder.get();
                ++folders_open;
            }
            batch.push_back({std::move(*found), in_folder, entry.name, entry.kind == platform::files::EntryKind::link});
            if (batch.size() == FOLDER_COMPARISON_BATCH || folders_open == FOLDERS_OPEN_PER_BATCH) compare_batch();
        });
    compare_batch();
}

}  // namespace lumora::asset_manager
