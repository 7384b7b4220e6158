#pragma once
#include <cstdint>
#include <filesystem>
#include <istream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "lumora/asset_manager/common/ignore_rules.hpp"
#include "lumora/asset_manager/common/index.hpp"
#include "lumora/asset_manager/common/index_entry.hpp"
#include "lumora/asset_manager/common/spool_file.hpp"

namespace lumora::asset_manager {

// What the comparison of a folder with a spooled index found for one entry.
enum class EntryState : std::uint8_t {
    missing,     // no file of the folder stands for it (none at its path, or one the rules exclude)
    same,        // the file at its path agrees with it
    linked,      // a link at its path leads to a file that agrees with it
    modified,    // the file at its path differs
    superseded,  // a later entry of the same local path (or a later one without a path) replaces it
};

// A folder against a spooled index: the local paths of the files it lacks, in walk order, and the state of
// every entry, by its number in the index.
struct SpooledComparison {
    std::vector<std::string> added;
    std::vector<EntryState> states;
};

// An index read one entry at a time into a temporary file of records, for versions too large to hold: what stays
// in memory is its header, its ignore-rules entry, and a few bytes per entry to find an entry by its local path.
// The file is removed with the object.
class SpooledIndex {
public:
    // Reads index JSON from `in` into a new file in `spool_folder`. Errors as Index::parse's;
    // std::filesystem::filesystem_error naming the file when it cannot be made or written.
    SpooledIndex(std::istream& in, const std::filesystem::path& spool_folder);
    ~SpooledIndex();
    SpooledIndex(SpooledIndex&&) noexcept;
    SpooledIndex& operator=(SpooledIndex&&) noexcept;
    SpooledIndex(const SpooledIndex&) = delete;
    SpooledIndex& operator=(const SpooledIndex&) = delete;

    const std::string& asset_name() const { return header_.asset_name; }
    const std::string& version_url() const { return header_.version_url; }
    std::size_t size() const { return count_; }
    // The first entry whose local path is ".zevignore".
    const std::optional<IndexEntry>& ignore_rules_entry() const { return ignore_rules_entry_; }

    // The entries in index order, read back one at a time.
    class Reader {
    public:
        explicit Reader(const SpooledIndex& index);
        // The next entry and its number, or none after the last.
        std::optional<std::pair<std::size_t, IndexEntry>> next();

    private:
        const SpooledIndex& index_;
        SpoolFileInput in_;
        std::size_t number_ = 0;
    };

    // Writes the index as Index::write_json writes it.
    void write_json(std::ostream& out) const;

    // The folder against this index under `ignore_rules`, as Index::compare_folder compares it: files the rules
    // exclude are never added or compared, a file is hashed only when its size agrees. An entry whose path another
    // file of the walk took (a later entry of the same path) is superseded, the later one is compared.
    SpooledComparison compare_folder(const std::filesystem::path& folder, const IgnoreRules& ignore_rules) const;

private:
    // Where the record of an entry with a local path lies, by the hash of that path.
    struct PathSlot {
        std::uint64_t hash;
        std::uint64_t offset;
        std::uint32_t length;
        std::uint32_t number;
    };
    struct SpoolFile;

    void add(IndexEntry&& entry);
    void restart();
    void index_paths();
    IndexEntry read_record(const PathSlot& slot) const;

    std::unique_ptr<SpoolFile> file_;
    IndexHeader header_;
    std::size_t count_ = 0;
    std::uint64_t written_ = 0;
    std::optional<IndexEntry> ignore_rules_entry_;
    std::optional<std::uint32_t> last_pathless_;
    std::vector<PathSlot> slots_;
    std::vector<std::uint32_t> superseded_;
};

}  // namespace lumora::asset_manager
