/*
 * Converts an index entry to and from JSON, tells whether a file still matches it, and hashes it.
 * The two JSON writers, one building an object and one streaming text, must name the same keys in
 * the same order. Both `is_modified` overloads go from the cheap test to the dear one: kind and
 * size first, the checksum only when those agree.
 */
#include "lumora/asset_manager/common/index_entry.hpp"

#include "lumora/asset_manager/common/checksum.hpp"
#include "lumora/asset_manager/common/record_hash.hpp"

namespace lumora::asset_manager {
namespace {

Json optional_json(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

}  // namespace

IndexEntry IndexEntry::from_json(const Json& json) {
    const JsonFields fields(json, "IndexEntry");
    return IndexEntry{fields.optional_text("local_path"), fields.optional_text("remote_path"),
                      fields.integer("size", 0), fields.optional_text("checksum")};
}

Json IndexEntry::to_json() const {
    Json json = Json::object();
    json["local_path"] = optional_json(local_path);
    json["remote_path"] = optional_json(remote_path);
    json["size"] = size;
    json["checksum"] = optional_json(checksum);
    return json;
}

bool IndexEntry::is_modified(const std::filesystem::path& file) const {
    // One look at the file answers for the common case, a regular file (or a link to one) with its size.
    std::error_code error;
    const std::uintmax_t file_size = std::filesystem::file_size(file, error);
    if (error) {
        // A folder link, a link that leads nowhere or a special file is no copy of the entry's file.
        if (!std::filesystem::is_regular_file(file)) return true;
        // The file is there and regular, yet its size cannot be read: that is an error for the
        // caller, not a difference.
        throw std::filesystem::filesystem_error("cannot read the size of a file", file, error);
    }
    // The cast makes a negative size huge (-1 becomes 2^64 - 1), so it matches no real file.
    if (file_size != static_cast<std::uintmax_t>(size)) return true;
    // A computed checksum never equals an absent one, so an entry without a checksum counts as
    // modified even when the sizes agree.
    return calculate_checksum(file, file_size) != checksum;
}

bool IndexEntry::is_modified(const platform::files::OpenFolder& folder, const platform::files::EntryName& name) const {
    std::error_code error;
    const platform::files::FileFacts file = folder.file_facts(name, error);
    if (error == std::errc::no_such_file_or_directory) return true;
    if (error) throw std::filesystem::filesystem_error("cannot read the size of a file", folder.path() / name, error);
    if (!file.regular || file.size != static_cast<std::uint64_t>(size)) return true;
    return calculate_checksum(folder, name, file.size) != checksum;
}

void write_index_entry_json(std::ostream& out, const IndexEntry& entry) {
    const auto text = [&](const std::optional<std::string>& value) {
        if (value) {
            // `dump()` adds the quotes and escapes, so a path containing a quote stays valid JSON.
            out << Json(*value).dump();
        } else {
            out << "null";
        }
    };
    out << R"({"local_path":)";
    text(entry.local_path);
    out << R"(,"remote_path":)";
    text(entry.remote_path);
    // `std::to_string` keeps the stream's own number format, such as hex or digit grouping, out of
    // the JSON.
    out << R"(,"size":)" << std::to_string(entry.size) << R"(,"checksum":)";
    text(entry.checksum);
    out << '}';
}

std::string to_string(const IndexEntry& entry) { return "IndexEntry<" + entry.local_path.value_or("None") + ">"; }

}  // namespace lumora::asset_manager

std::size_t std::hash<lumora::asset_manager::IndexEntry>::operator()(
    const lumora::asset_manager::IndexEntry& entry) const {
    // Covers the same fields as the defaulted `==`; one left out here would only cost more
    // collisions.
    return lumora::asset_manager::RecordHash("IndexEntry")
        .add(entry.local_path)
        .add(entry.remote_path)
        .add(entry.size)
        .add(entry.checksum)
        .value();
}
