#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include "lumora/asset_manager/common/validation.hpp"
#include "platform/files/open_folder.hpp"

namespace lumora::asset_manager {

// One file of a version. Orders by local path (an absent path first).
struct IndexEntry {
    std::optional<std::string> local_path;   // relative to the asset folder, "/" separated
    std::optional<std::string> remote_path;  // version URL + "/files/" + local path
    std::int64_t size = 0;
    std::optional<std::string> checksum;  // SHA-1 of the content, 40 lowercase hex digits

    static IndexEntry from_json(const Json& json);
    Json to_json() const;

    // Whether `file` differs from this entry: by size (following links) first, and only when the sizes
    // agree by checksum, so a file whose size changed is never read. Anything but a regular file (or a
    // link to one) differs.
    bool is_modified(const std::filesystem::path& file) const;
    // The same for the file `name` of an open folder.
    bool is_modified(const platform::files::OpenFolder& folder, const platform::files::EntryName& name) const;

    friend bool operator==(const IndexEntry&, const IndexEntry&) = default;
    bool operator<(const IndexEntry& other) const { return local_path < other.local_path; }
};

// Writes the bytes of entry.to_json().dump() without building the object, for lists of many entries.
void write_index_entry_json(std::ostream& out, const IndexEntry& entry);

// "IndexEntry<local path>".
std::string to_string(const IndexEntry& entry);

}  // namespace lumora::asset_manager

template <>
struct std::hash<lumora::asset_manager::IndexEntry> {
    std::size_t operator()(const lumora::asset_manager::IndexEntry& entry) const;
};
