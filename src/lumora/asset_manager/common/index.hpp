#pragma once
#include <filesystem>
#include <functional>
#include <istream>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "lumora/asset_manager/common/changes.hpp"
#include "lumora/asset_manager/common/ignore_rules.hpp"
#include "lumora/asset_manager/common/index_entry.hpp"
#include "lumora/asset_manager/common/validation.hpp"

namespace lumora::asset_manager {

// The local path of an asset's ignore-rules file.
inline constexpr std::string_view ZEV_IGNORE_FILE_NAME = ".zevignore";

// A folder against an index: the changes, and the entries whose paths hold links that the comparison
// followed to a file like the entry's (so they are in no list of the changes).
struct FolderComparison {
    Changes changes;
    std::vector<IndexEntry> linked;
};

// The file list of one version; entries are kept in the order received.
struct Index {
    std::string asset_name;
    std::string version_url;  // begins with "/"
    std::vector<IndexEntry> entries;

    Index(std::string asset_name, std::string version_url, std::vector<IndexEntry> entries);

    static Index from_json(const Json& json);
    Json to_json() const;
    // The same from and to JSON text, one entry at a time: the parsed form of the whole entry list is never
    // held, which keeps a large index's memory to its records. Errors as from_json's, or the parser's.
    static Index parse(std::string_view text);
    void write_json(std::ostream& out) const;

    // The first entry whose local path equals `local_path` exactly.
    std::optional<IndexEntry> get_entry(std::string_view local_path) const;
    std::optional<IndexEntry> find_entry(std::string_view local_path) const;
    // The entry of the asset's ignore-rules file.
    std::optional<IndexEntry> get_ignore_rules_entry() const;

    // The changes between `folder` and this index under `ignore_rules`: added and modified in walk
    // order, deleted in index order. A file the rules exclude is never added or modified; listed in the
    // index, it counts as deleted. Files whose size agrees with their entry are hashed on several threads.
    Changes find_changes(const std::filesystem::path& folder, const IgnoreRules& ignore_rules) const;
    // The same with the links met on the way, told by the walk without another look at the disk.
    FolderComparison compare_folder(const std::filesystem::path& folder, const IgnoreRules& ignore_rules) const;

    // Brings the index up to date with `changes`, whose added and modified files lie in `changes_dir`:
    // new entries for the added paths, then fresh entries for the modified ones, then the remaining old
    // entries in their order; entries of deleted paths are dropped.
    void apply_changes(const Changes& changes, std::string version_url, const std::filesystem::path& changes_dir);

    friend bool operator==(const Index&, const Index&) = default;
};

// The fields of index JSON besides its entries.
struct IndexHeader {
    std::string asset_name;
    std::string version_url;
};

// Reads index JSON from `in` one entry at a time, as Index::parse does: each element of "entries" goes, as its
// record, to `on_entry`, and `on_restart` is told when an "entries" member begins (a repeated one counts as the
// last). Errors as Index::parse's.
IndexHeader read_index_entries(std::istream& in, const std::function<void(IndexEntry&&)>& on_entry,
                               const std::function<void()>& on_restart);

// Index JSON written one entry at a time, byte for byte as Index::write_json writes it.
class IndexJsonWriter {
public:
    IndexJsonWriter(std::ostream& out, const std::string& asset_name, const std::string& version_url);
    void add(const IndexEntry& entry);
    void finish();

private:
    std::ostream& out_;
    const char* separator_ = "";
};

}  // namespace lumora::asset_manager

template <>
struct std::hash<lumora::asset_manager::Index> {
    std::size_t operator()(const lumora::asset_manager::Index& index) const;
};
