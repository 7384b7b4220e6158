// Comparing a folder with an index, and bringing an index up to date with a change set.
#include <cstdint>
#include <span>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "lumora/asset_manager/common/checksum.hpp"
#include "lumora/asset_manager/common/folder_walk_comparison.hpp"
#include "lumora/asset_manager/common/index.hpp"
#include "platform/system/utf8_path.hpp"

namespace lumora::asset_manager {
using platform::system::path_from_utf8;
namespace {

// An entry handed into a comparison's result: copied out of a const index, moved out of one given up.
IndexEntry hand_over(const IndexEntry& entry) { return entry; }
IndexEntry hand_over(IndexEntry& entry) { return std::move(entry); }

// The index's entries by local path: a later entry of a path replaces an earlier one, while the path
// keeps the place of its first entry. Entries without a local path share one place that no walk takes.
// `Entry` is const IndexEntry, or IndexEntry when the entries may be moved out once the walk is over.
template <class Entry>
class EntriesByPath {
public:
    explicit EntriesByPath(std::span<Entry> entries) {
        slots_.reserve(entries.size());
        for (Entry& entry : entries) {
            std::size_t& slot = entry.local_path ? slots_.try_emplace(*entry.local_path, NO_SLOT).first->second
                                                 : pathless_slot_;
            if (slot == NO_SLOT) {
                slot = order_.size();
                order_.push_back({&entry, true});
            }
            order_[slot].entry = &entry;
        }
    }

    // Takes the entry of `local_path` out, or none when there is none (left).
    Entry* take(std::string_view local_path) {
        const auto slot = slots_.find(local_path);
        if (slot == slots_.end() || !order_[slot->second].present) return nullptr;
        order_[slot->second].present = false;
        return order_[slot->second].entry;
    }

    // Ends the lookups: moving entries out leaves the keys viewing emptied paths.
    std::vector<IndexEntry> remaining() {
        slots_.clear();
        std::vector<IndexEntry> entries;
        for (const Slot& slot : order_) {
            if (slot.present) entries.push_back(hand_over(*slot.entry));
        }
        return entries;
    }

private:
    struct Slot {
        Entry* entry;
        bool present;
    };
    // Keys view the local paths of the index, which outlives this.
    std::unordered_map<std::string_view, std::size_t> slots_;
    static constexpr std::size_t NO_SLOT = SIZE_MAX;
    std::size_t pathless_slot_ = NO_SLOT;
    std::vector<Slot> order_;
};

template <class Entry>
FolderComparison compare(std::span<Entry> entries, const std::filesystem::path& folder,
                         const IgnoreRules& ignore_rules) {
    EntriesByPath<Entry> by_path(entries);
    FolderComparison result;
    Changes& changes = result.changes;
    // The entries are handed over once the walk, which looks them up by their paths, is over.
    std::vector<Entry*> modified;
    std::vector<Entry*> linked;
    compare_folder_walk<Entry*>(
        folder, ignore_rules,
        [&](std::string_view local_path) -> std::optional<Entry*> {
            Entry* entry = by_path.take(local_path);
            return entry ? std::optional(entry) : std::nullopt;
        },
        [](Entry* entry) -> const IndexEntry& { return *entry; },
        [&](const std::string& local_path) { changes.added.push_back(local_path); },
        [&](Entry* entry, bool differs, bool link) {
            if (differs) {
                modified.push_back(entry);
            } else if (link) {
                linked.push_back(entry);
            }
        });
    for (Entry* entry : modified) changes.modified.push_back(hand_over(*entry));
    for (Entry* entry : linked) result.linked.push_back(hand_over(*entry));
    changes.deleted = by_path.remaining();
    return result;
}

IndexEntry make_entry(const std::string& local_path, const std::string& version_url,
                      const std::filesystem::path& changes_dir) {
    const std::filesystem::path file = changes_dir / path_from_utf8(local_path);
    return IndexEntry{local_path, get_remote_path(local_path, version_url),
                      static_cast<std::int64_t>(std::filesystem::file_size(file)), calculate_checksum(file)};
}

}  // namespace

FolderComparison Index::compare_folder(const std::filesystem::path& folder, const IgnoreRules& ignore_rules) const& {
    return compare(std::span<const IndexEntry>(entries), folder, ignore_rules);
}

FolderComparison Index::compare_folder(const std::filesystem::path& folder, const IgnoreRules& ignore_rules) && {
    FolderComparison result = compare(std::span<IndexEntry>(entries), folder, ignore_rules);
    entries.clear();
    entries.shrink_to_fit();
    return result;
}

Changes Index::find_changes(const std::filesystem::path& folder, const IgnoreRules& ignore_rules) const {
    return compare_folder(folder, ignore_rules).changes;
}

void Index::apply_changes(const Changes& changes, std::string new_version_url,
                          const std::filesystem::path& changes_dir) {
    require_server_path("Index", "version_url", new_version_url);
    version_url = std::move(new_version_url);

    std::vector<IndexEntry> updated;
    std::unordered_set<std::optional<std::string>> replaced;
    for (const std::string& local_path : changes.added) {
        updated.push_back(make_entry(local_path, version_url, changes_dir));
        replaced.insert(local_path);
    }
    for (const IndexEntry& entry : changes.modified) {
        updated.push_back(make_entry(entry.local_path.value_or(""), version_url, changes_dir));
        replaced.insert(entry.local_path);
    }
    for (const IndexEntry& entry : changes.deleted) replaced.insert(entry.local_path);
    for (IndexEntry& entry : entries) {
        if (!replaced.contains(entry.local_path)) updated.push_back(std::move(entry));
    }
    entries = std::move(updated);
}

}  // namespace lumora::asset_manager
