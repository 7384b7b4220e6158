#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "lumora/asset_manager/common/file_tree.hpp"
#include "lumora/asset_manager/common/ignore_rules.hpp"
#include "lumora/asset_manager/common/index_entry.hpp"
#include "lumora/asset_manager/common/parallel_for.hpp"
#include "platform/files/links.hpp"

namespace lumora::asset_manager {

// Files compared at a time: enough to keep the threads busy, few enough that their paths take little memory.
inline constexpr std::size_t FOLDER_COMPARISON_BATCH = 4096;

// The walk of a folder against index entries, whatever holds them. `take(local_path)` hands out the entry of
// a path at most once, as a `Found` (none when the index has no such path left); `entry_of(found)` is its
// IndexEntry. A file the rules exclude is passed over; any other file without an entry goes to `on_added` (with
// its local path) as the walk meets it; the files with one are compared in batches on several threads, so that
// the paths waiting for it stay few whatever the count, and each goes to `on_compared(found, differs, is_link)`
// in walk order.
template <class Found, class Take, class EntryOf, class OnAdded, class OnCompared>
void compare_folder_walk(const std::filesystem::path& folder, const IgnoreRules& ignore_rules, Take&& take,
                         EntryOf&& entry_of, OnAdded&& on_added, OnCompared&& on_compared) {
    const IgnoredPaths ignored = ignore_rules.get_ignored_paths(folder);
    struct Comparison {
        Found found;
        std::filesystem::path file;
        bool link;
    };
    std::vector<Comparison> batch;
    const auto compare_batch = [&] {
        std::vector<char> differs(batch.size(), 0);
        parallel_for(batch.size(),
                     [&](std::size_t i) { differs[i] = entry_of(batch[i].found).is_modified(batch[i].file); });
        for (std::size_t i = 0; i < batch.size(); ++i) on_compared(batch[i].found, differs[i] != 0, batch[i].link);
        batch.clear();
    };
    walk_tree(
        folder, [&](const std::string& local_path) { return !ignored.folders.contains(local_path); },
        [&](const std::filesystem::directory_entry& item, const std::string& local_path) {
            if (ignored.files.contains(local_path)) return;
            std::optional<Found> found = take(local_path);
            if (!found) {
                on_added(local_path);
                return;
            }
            batch.push_back({std::move(*found), item.path(), platform::files::is_link(item)});
            if (batch.size() == FOLDER_COMPARISON_BATCH) compare_batch();
        });
    compare_batch();
}

}  // namespace lumora::asset_manager
