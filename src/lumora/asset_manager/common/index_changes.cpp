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

// The index's entries by local path: a later entry of a path replaces an earlier one, while the path
// keeps the place of its first entry. Entries without a local path share one place that no walk takes.
class EntriesByPath {
public:
    explicit EntriesByPath(std::span<const IndexEntry> entries) {
        slots_.reserve(entries.size());
        for (const IndexEntry& entry : entries) {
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
    const IndexEntry* take(std::string_view local_path) {
        const auto slot = slots_.find(local_path);
        if (slot == slots_.end() || !order_[slot->second].present) return nullptr;
        order_[slot->second].present = false;
        return order_[slot->second].entry;
    }

    // The entries not taken, in index order.
    std::vector<IndexEntry> remaining() const {
        std::vector<IndexEntry> entries;
        for (const Slot& slot : order_) {
            if (slot.present) entries.push_back(*slot.entry);
        }
        return entries;
    }

private:
    struct Slot {
        const IndexEntry* entry;
        bool present;
    };
    // Keys view the local paths of the index, which outlives this.
    std::unordered_map<std::string_view, std::size_t> slots_;
    static constexpr std::size_t NO_SLOT = SIZE_MAX;
    std::size_t pathless_slot_ = NO_SLOT;
    std::vector<Slot> order_;
};

FolderComparison compare(std::span<const IndexEntry> entries, const std::filesystem::path& folder,
                         const IgnoreRules& ignore_rules) {
    EntriesByPath by_path(entries);
    FolderComparison result;
    Changes& changes = result.changes;
    // The entries go into the result once the walk, which looks them up by their paths, is over.
    std::vector<const IndexEntry*> modified;
    std::vector<const IndexEntry*> linked;
    compare_folder_walk<const IndexEntry*>(
        folder, ignore_rules,
        [&](std::string_view local_path) -> std::optional<const IndexEntry*> {
            const IndexEntry* entry = by_path.take(local_path);
            return entry ? std::optional(entry) : std::nullopt;
        },
        [](const IndexEntry* entry) -> const IndexEntry& { return *entry; },
        [&](const std::string& local_path) { changes.added.push_back(local_path); },
        [&](const IndexEntry* entry, bool differs, bool link) {
            if (differs) {
                modified.push_back(entry);
            } else if (link) {
                linked.push_back(entry);
            }
        });
    for (const IndexEntry* entry : modified) changes.modified.push_back(*entry);
    for (const IndexEntry* entry : linked) result.linked.push_back(*entry);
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

FolderComparison Index::compare_folder(const std::filesystem::path& folder, const IgnoreRules& ignore_rules) const {
    return compare(entries, folder, ignore_rules);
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
