/*
 * Turns change sets into JSON and back, and folds two successive ones into a single set. In
 * combine, the earlier set's added, modified and deleted paths are first matched against the later
 * set, then later paths that the earlier set does not mention are appended. The result holds the
 * merged lists and the paths to upload or remove. Paths are compared as exact text, and an entry
 * without a local path counts as the empty one.
 */
#include "lumora/asset_manager/common/changes.hpp"

#include <algorithm>

#include "lumora/asset_manager/common/record_hash.hpp"

namespace lumora::asset_manager {
namespace {

std::vector<std::string> local_paths(const std::vector<IndexEntry>& entries) {
    std::vector<std::string> paths;
    paths.reserve(entries.size());
    for (const IndexEntry& entry : entries) paths.push_back(entry.local_path.value_or(""));
    return paths;
}

bool contains(const std::vector<std::string>& paths, const std::string& path) {
    return std::find(paths.begin(), paths.end(), path) != paths.end();
}

void write_entries_json(std::ostream& out, const std::vector<IndexEntry>& entries) {
    out << '[';
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i > 0) out << ',';
        write_index_entry_json(out, entries[i]);
    }
    out << ']';
}

Json entries_json(const std::vector<IndexEntry>& entries) {
    Json list = Json::array();
    for (const IndexEntry& entry : entries) list.push_back(entry.to_json());
    return list;
}

}  // namespace

Changes Changes::from_json(const Json& json) {
    const JsonFields fields(json, "Changes");
    // An absent field reads as an empty list, so a document may leave it out.
    const auto list_or_empty = [&](const char* field) {
        return json.contains(field) ? fields.record_list<IndexEntry>(field) : std::vector<IndexEntry>{};
    };
    return Changes{fields.text_list("added", {}), list_or_empty("deleted"), list_or_empty("modified")};
}

Json Changes::to_json() const {
    Json json = Json::object();
    json["added"] = added;
    json["deleted"] = entries_json(deleted);
    json["modified"] = entries_json(modified);
    return json;
}

void Changes::write_json(std::ostream& out) const {
    out << R"({"added":[)";
    // Json's dump quotes and escapes the path, so a quote or backslash in it cannot break the
    // array.
    for (std::size_t i = 0; i < added.size(); ++i) out << (i > 0 ? "," : "") << Json(added[i]).dump();
    out << R"(],"deleted":)";
    write_entries_json(out, deleted);
    out << R"(,"modified":)";
    write_entries_json(out, modified);
    out << '}';
}

std::vector<std::string> Changes::deleted_local_paths() const { return local_paths(deleted); }
std::vector<std::string> Changes::modified_local_paths() const { return local_paths(modified); }

std::set<std::string> Changes::all_paths() const {
    std::set<std::string> paths(added.begin(), added.end());
    for (const IndexEntry& entry : deleted) paths.insert(entry.local_path.value_or(""));
    for (const IndexEntry& entry : modified) paths.insert(entry.local_path.value_or(""));
    return paths;
}

CombinedChanges Changes::combine(const Changes& later) const {
    const std::vector<std::string> later_deleted = later.deleted_local_paths();
    const std::vector<std::string> later_modified = later.modified_local_paths();
    CombinedChanges result;
    Changes& combined = result.changes;

    // Example with a.txt added earlier: modified later, it stays added and is uploaded again;
    // deleted later, it drops out of the merged lists and goes only to to_remove; otherwise it
    // stays added with no upload.
    for (const std::string& path : added) {
        if (contains(later.added, path)) {
            combined.added.push_back(path);
        } else if (contains(later_modified, path)) {
            combined.added.push_back(path);
            result.to_upload.push_back(path);
        } else if (contains(later_deleted, path)) {
            result.to_remove.push_back(path);
        } else {
            combined.added.push_back(path);
        }
    }
    // The earlier entry is kept, not the later one, so the merged set still describes the index
    // from before both changes.
    for (const IndexEntry& entry : modified) {
        const std::string path = entry.local_path.value_or("");
        if (contains(later_modified, path)) {
            combined.modified.push_back(entry);
            result.to_upload.push_back(path);
        } else if (contains(later_deleted, path)) {
            combined.deleted.push_back(entry);
            result.to_remove.push_back(path);
        } else {
            combined.modified.push_back(entry);
        }
    }
    // Deleted and then added again amounts to a modification of the original entry, and the file
    // has to be uploaded.
    for (const IndexEntry& entry : deleted) {
        const std::string path = entry.local_path.value_or("");
        if (contains(later.added, path)) {
            combined.modified.push_back(entry);
            result.to_upload.push_back(path);
        } else {
            combined.deleted.push_back(entry);
        }
    }

    // Paths in the earlier set were settled by the loops above; this check keeps them from being
    // listed twice.
    const std::set<std::string> earlier_paths = all_paths();
    const auto is_new = [&](const std::string& path) { return !earlier_paths.contains(path); };
    for (const std::string& path : later.added) {
        if (!is_new(path)) continue;
        combined.added.push_back(path);
        result.to_upload.push_back(path);
    }
    for (const IndexEntry& entry : later.modified) {
        if (!is_new(entry.local_path.value_or(""))) continue;
        combined.modified.push_back(entry);
        result.to_upload.push_back(entry.local_path.value_or(""));
    }
    // A deletion of a path the earlier set never mentioned is recorded, but asks for no removal
    // from the store.
    for (const IndexEntry& entry : later.deleted) {
        if (is_new(entry.local_path.value_or(""))) combined.deleted.push_back(entry);
    }
    return result;
}

}  // namespace lumora::asset_manager

// Takes in the same three lists that equality compares, as equal change sets must hash alike.
std::size_t std::hash<lumora::asset_manager::Changes>::operator()(const lumora::asset_manager::Changes& changes) const {
    return lumora::asset_manager::RecordHash().add(changes.added).add(changes.deleted).add(changes.modified).value();
}
