#pragma once
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "lumora/asset_manager/common/index_entry.hpp"
#include "lumora/asset_manager/common/validation.hpp"

namespace lumora::asset_manager {

struct CombinedChanges;

// The difference between a folder and an index. `deleted` and `modified` hold the index's entries.
struct Changes {
    std::vector<std::string> added;
    std::vector<IndexEntry> deleted;
    std::vector<IndexEntry> modified;

    static Changes from_json(const Json& json);
    Json to_json() const;
    // Writes the bytes of to_json().dump() without building the parse tree of every entry.
    void write_json(std::ostream& out) const;

    // Local paths of the entries in list order (an entry without one gives the empty text).
    std::vector<std::string> deleted_local_paths() const;
    std::vector<std::string> modified_local_paths() const;
    // Every added, deleted and modified path, each once.
    std::set<std::string> all_paths() const;

    // Merges this (earlier) change set with a later one, and works out which paths the server's file
    // store must receive and which it must drop.
    CombinedChanges combine(const Changes& later) const;

    friend bool operator==(const Changes&, const Changes&) = default;
};

struct CombinedChanges {
    Changes changes;
    std::vector<std::string> to_upload;
    std::vector<std::string> to_remove;

    friend bool operator==(const CombinedChanges&, const CombinedChanges&) = default;
};

}  // namespace lumora::asset_manager

template <>
struct std::hash<lumora::asset_manager::Changes> {
    std::size_t operator()(const lumora::asset_manager::Changes& changes) const;
};
