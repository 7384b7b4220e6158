#include "lumora/asset_manager/common/spooled_index.hpp"

#include <algorithm>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "lumora/asset_manager/common/folder_walk_comparison.hpp"

namespace lumora::asset_manager {
namespace {

// A record: its length (4 bytes), then the size (8 bytes), which of the texts are present (1 byte), and each
// present text as its length (4 bytes) and bytes; numbers in the machine's order, for this process alone.
constexpr unsigned char SPOOL_HAS_LOCAL = 1;
constexpr unsigned char SPOOL_HAS_REMOTE = 2;
constexpr unsigned char SPOOL_HAS_CHECKSUM = 4;
// Records are written to the file in pieces of about this size.
constexpr std::size_t SPOOL_WRITE_SIZE = 64 * 1024;
// Lookups read the file in blocks, each kept in the place its number picks: the records of entries near one
// another in the index, as the files of one folder usually are, then come from a few reads.
constexpr std::size_t SPOOL_BLOCK_SIZE = 4096;
constexpr std::size_t SPOOL_CACHED_BLOCKS = 64;

template <class Number>
void append_spool_number(std::string& record, Number value) {
    char bytes[sizeof value];
    std::memcpy(bytes, &value, sizeof value);
    record.append(bytes, sizeof value);
}

void append_spool_text(std::string& record, const std::optional<std::string>& text) {
    if (!text) return;
    append_spool_number(record, static_cast<std::uint32_t>(text->size()));
    record += *text;
}

// Appends the record of `entry` without its length to `record`.
void encode_spool_record(std::string& record, const IndexEntry& entry) {
    append_spool_number(record, entry.size);
    const unsigned char present = (entry.local_path ? SPOOL_HAS_LOCAL : 0) |
                                  (entry.remote_path ? SPOOL_HAS_REMOTE : 0) |
                                  (entry.checksum ? SPOOL_HAS_CHECKSUM : 0);
    record += static_cast<char>(present);
    append_spool_text(record, entry.local_path);
    append_spool_text(record, entry.remote_path);
    append_spool_text(record, entry.checksum);
}

// Reads one record's fields back; a record cut short is an error, never read past.
class SpoolRecordDecoder {
public:
    explicit SpoolRecordDecoder(std::string_view record) : rest_(record) {}

    IndexEntry entry() {
        IndexEntry entry;
        entry.size = number<std::int64_t>();
        const unsigned char present = static_cast<unsigned char>(take(1)[0]);
        if (present & SPOOL_HAS_LOCAL) entry.local_path = text();
        if (present & SPOOL_HAS_REMOTE) entry.remote_path = text();
        if (present & SPOOL_HAS_CHECKSUM) entry.checksum = text();
        return entry;
    }

private:
    std::string_view take(std::size_t count) {
        if (count > rest_.size()) throw std::runtime_error("a record of the spooled index is cut short");
        const std::string_view taken = rest_.substr(0, count);
        rest_.remove_prefix(count);
        return taken;
    }
    template <class Number>
    Number number() {
        Number value;
        std::memcpy(&value, take(sizeof value).data(), sizeof value);
        return value;
    }
    std::string text() { return std::string(take(number<std::uint32_t>())); }

    std::string_view rest_;
};

std::uint64_t spool_path_hash(std::string_view local_path) { return std::hash<std::string_view>{}(local_path); }

}  // namespace

struct SpooledIndex::SpoolFile {
    explicit SpoolFile(const std::filesystem::path& folder) : temporary(folder, ".records") {}
    void flush() {
        temporary.write_at(pending, flushed);
        flushed += pending.size();
        pending.clear();
    }

    // Reads `size` bytes at `offset` through the cached blocks; from one thread at a time.
    void read_cached(char* data, std::size_t size, std::uint64_t offset) {
        if (blocks.empty()) {
            blocks.resize(SPOOL_CACHED_BLOCKS * SPOOL_BLOCK_SIZE);
            block_numbers.assign(SPOOL_CACHED_BLOCKS, 0);
            block_sizes.assign(SPOOL_CACHED_BLOCKS, 0);
        }
        while (size > 0) {
            const std::uint64_t number = offset / SPOOL_BLOCK_SIZE;
            const std::size_t place = number % SPOOL_CACHED_BLOCKS;
            char* const block = blocks.data() + place * SPOOL_BLOCK_SIZE;
            if (block_numbers[place] != number + 1) {
                block_sizes[place] = temporary.read_at(block, SPOOL_BLOCK_SIZE, number * SPOOL_BLOCK_SIZE);
                block_numbers[place] = number + 1;
            }
            const std::size_t within = offset % SPOOL_BLOCK_SIZE;
            if (within >= block_sizes[place]) {
                throw std::filesystem::filesystem_error("the spooled index ends before a record", temporary.path(),
                                                        std::make_error_code(std::errc::io_error));
            }
            const std::size_t count = std::min(size, block_sizes[place] - within);
            std::memcpy(data, block + within, count);
            data += count;
            size -= count;
            offset += count;
        }
    }

    TemporarySpoolFile temporary;
    // Records not yet written, which begin at `flushed`.
    std::string pending;
    std::uint64_t flushed = 0;
    // The cached blocks, made at the first lookup; in each place the number of its block plus one, 0 for none.
    std::vector<char> blocks;
    std::vector<std::uint64_t> block_numbers;
    std::vector<std::size_t> block_sizes;
};

SpooledIndex::SpooledIndex(std::istream& in, const std::filesystem::path& spool_folder)
    : file_(std::make_unique<SpoolFile>(spool_folder)) {
    header_ = read_index_entries(
        in, [&](IndexEntry&& entry) { add(std::move(entry)); }, [&] { restart(); });
    file_->flush();
    file_->pending.shrink_to_fit();
    index_paths();
}

SpooledIndex::~SpooledIndex() = default;
SpooledIndex::SpooledIndex(SpooledIndex&&) noexcept = default;
SpooledIndex& SpooledIndex::operator=(SpooledIndex&&) noexcept = default;

void SpooledIndex::add(IndexEntry&& entry) {
    std::string& pending = file_->pending;
    const std::size_t start = pending.size();
    append_spool_number(pending, std::uint32_t{0});
    encode_spool_record(pending, entry);
    const auto length = static_cast<std::uint32_t>(pending.size() - start - sizeof(std::uint32_t));
    std::memcpy(pending.data() + start, &length, sizeof length);
    if (pending.size() >= SPOOL_WRITE_SIZE) file_->flush();
    const auto number = static_cast<std::uint32_t>(count_);
    if (entry.local_path) {
        slots_.push_back({spool_path_hash(*entry.local_path), written_ + sizeof length, length, number});
        if (!ignore_rules_entry_ && *entry.local_path == ZEV_IGNORE_FILE_NAME) ignore_rules_entry_ = std::move(entry);
    } else {
        if (last_pathless_) superseded_.push_back(*last_pathless_);
        last_pathless_ = number;
    }
    written_ += sizeof length + length;
    ++count_;
}

// The records written so far are written over; whatever lies past the new ones is never read.
void SpooledIndex::restart() {
    file_->pending.clear();
    file_->flushed = 0;
    count_ = 0;
    written_ = 0;
    ignore_rules_entry_.reset();
    last_pathless_.reset();
    slots_.clear();
    superseded_.clear();
}

// Sorts the slots by hash and keeps one per local path: the last entry's, as a later entry of a path replaces
// an earlier one.
void SpooledIndex::index_paths() {
    std::sort(slots_.begin(), slots_.end(), [](const PathSlot& a, const PathSlot& b) {
        return a.hash != b.hash ? a.hash < b.hash : a.number < b.number;
    });
    // Kept slots move down in place: a second table would double the memory that grows with the index.
    auto kept = slots_.begin();
    for (auto run = slots_.begin(); run != slots_.end();) {
        const auto end = std::find_if(run, slots_.end(), [&](const PathSlot& slot) { return slot.hash != run->hash; });
        std::vector<std::string> paths;
        if (end - run > 1) {
            for (auto slot = run; slot != end; ++slot) paths.push_back(*read_record(*slot).local_path);
        }
        for (auto slot = run; slot != end; ++slot) {
            const auto place = paths.begin() + (slot - run);
            if (!paths.empty() && std::find(place + 1, paths.end(), *place) != paths.end()) {
                superseded_.push_back(slot->number);
            } else {
                *kept++ = *slot;
            }
        }
        run = end;
    }
    slots_.erase(kept, slots_.end());
    slots_.shrink_to_fit();
}

IndexEntry SpooledIndex::read_record(const PathSlot& slot) const {
    std::string record(slot.length, '\0');
    file_->read_cached(record.data(), record.size(), slot.offset);
    return SpoolRecordDecoder(record).entry();
}

SpooledIndex::Reader::Reader(const SpooledIndex& index) : index_(index), in_(index.file_->temporary) {}

std::optional<std::pair<std::size_t, IndexEntry>> SpooledIndex::Reader::next() {
    if (number_ == index_.count_) return std::nullopt;
    const auto take = [&](char* data, std::size_t size) {
        if (in_.sgetn(data, static_cast<std::streamsize>(size)) != static_cast<std::streamsize>(size)) {
            throw std::filesystem::filesystem_error(
                "the spooled index ends before its entry " + std::to_string(number_), index_.file_->temporary.path(),
                std::make_error_code(std::errc::io_error));
        }
    };
    std::uint32_t length = 0;
    take(reinterpret_cast<char*>(&length), sizeof length);
    std::string record(length, '\0');
    take(record.data(), length);
    return std::pair{number_++, SpoolRecordDecoder(record).entry()};
}

void SpooledIndex::write_json(std::ostream& out) const {
    IndexJsonWriter writer(out, asset_name(), version_url());
    Reader reader(*this);
    while (auto entry = reader.next()) writer.add(entry->second);
    writer.finish();
}

SpooledComparison SpooledIndex::compare_folder(const std::filesystem::path& folder,
                                               const IgnoreRules& ignore_rules) const {
    SpooledComparison result;
    result.states.assign(count_, EntryState::missing);
    for (const std::uint32_t number : superseded_) result.states[number] = EntryState::superseded;
    struct Found {
        std::uint32_t number;
        IndexEntry entry;
    };
    compare_folder_walk<Found>(
        folder, ignore_rules,
        [&](std::string_view local_path) -> std::optional<Found> {
            const std::uint64_t hash = spool_path_hash(local_path);
            auto slot = std::lower_bound(slots_.begin(), slots_.end(), hash,
                                         [](const PathSlot& each, std::uint64_t value) { return each.hash < value; });
            for (; slot != slots_.end() && slot->hash == hash; ++slot) {
                if (result.states[slot->number] != EntryState::missing) continue;
                IndexEntry entry = read_record(*slot);
                if (entry.local_path != local_path) continue;
                result.states[slot->number] = EntryState::same;
                return Found{slot->number, std::move(entry)};
            }
            return std::nullopt;
        },
        [](const Found& found) -> const IndexEntry& { return found.entry; },
        [&](const std::string& local_path) { result.added.push_back(local_path); },
        [&](const Found& found, bool differs, bool link) {
            if (differs) {
                result.states[found.number] = EntryState::modified;
            } else if (link) {
                result.states[found.number] = EntryState::linked;
            }
        });
    return result;
}

}  // namespace lumora::asset_manager
