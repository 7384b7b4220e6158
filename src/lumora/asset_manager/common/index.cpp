/*
 * Converts a version's file list between its record form and JSON, and looks entries up by path.
 * Reading goes through one parser callback that hands over each entry as it completes and removes
 * it from the parse tree, so Index::parse and read_index_entries differ only in where the entries
 * go. Writing likewise emits the header, then entry after entry, then the closing brackets.
 */
#include "lumora/asset_manager/common/index.hpp"

#include <algorithm>
#include <functional>
#include <string>

#include "lumora/asset_manager/common/record_hash.hpp"

namespace lumora::asset_manager {

// The checks read the members, since the parameters have been moved from by then.
Index::Index(std::string asset_name_, std::string version_url_, std::vector<IndexEntry> entries_)
    : asset_name(std::move(asset_name_)), version_url(std::move(version_url_)), entries(std::move(entries_)) {
    require_non_empty("Index", "asset_name", asset_name);
    require_server_path("Index", "version_url", version_url);
}

Index Index::from_json(const Json& json) {
    const JsonFields fields(json, "Index");
    return Index(fields.text("asset_name"), fields.text("version_url"), fields.record_list<IndexEntry>("entries"));
}

Json Index::to_json() const {
    Json json = Json::object();
    json["asset_name"] = asset_name;
    json["version_url"] = version_url;
    Json list = Json::array();
    for (const IndexEntry& entry : entries) list.push_back(entry.to_json());
    json["entries"] = std::move(list);
    return json;
}

namespace {

// Each element of the top-level "entries" list becomes its record when complete and leaves the parse tree;
// what remains is validated as from_json would, with an empty list.
template <class Input>
IndexHeader read_entries_of(Input&& input, const std::function<void(IndexEntry&&)>& on_entry,
                            const std::function<void()>& on_restart) {
    using Event = Json::parse_event_t;
    std::size_t count = 0;
    std::string member;
    bool in_entries = false;
    const Json json = Json::parse(std::forward<Input>(input), [&](int depth, Event event, Json& parsed) {
        if (depth == 1) {
            // Keys at depth 1 belong to the top-level object; remembering the latest tells which
            // member a following array belongs to.
            if (event == Event::key) member = parsed.get<std::string>();
            if (event == Event::array_start && member == "entries") {
                in_entries = true;
                count = 0;
                on_restart();  // a repeated member counts once, as the last
            }
            if (event == Event::array_end) in_entries = false;
            return true;
        }
        // Elements of the list sit at depth 2. Start events come before an element has content, so
        // they are let through; the matching end event, or a plain value, delivers it whole.
        // Deeper events return true so that the element keeps its fields.
        if (depth != 2 || !in_entries || event == Event::object_start || event == Event::array_start) return true;
        IndexEntry entry;
        try {
            entry = IndexEntry::from_json(parsed);
        } catch (const ValidationError& error) {
            // Adds the position, counted from zero, to the field name: a fault in the third
            // element is reported under "entries[2].".
            throw ValidationError("Index", "entries[" + std::to_string(count) + "]." + error.field(), error.problem());
        }
        ++count;
        on_entry(std::move(entry));
        // Returning false discards the element from the tree, which is what keeps memory low.
        return false;
    });
    const JsonFields fields(json, "Index");
    // The result is ignored; the call is there to reject a missing or wrongly typed "entries",
    // which the callback passes over.
    fields.record_list<IndexEntry>("entries");
    IndexHeader header{fields.text("asset_name"), fields.text("version_url")};
    require_non_empty("Index", "asset_name", header.asset_name);
    require_server_path("Index", "version_url", header.version_url);
    return header;
}

}  // namespace

// Entries are delivered before the header is checked and before the text is known to be complete,
// so a caller must be ready to discard them when this throws, and on every restart.
IndexHeader read_index_entries(std::istream& in, const std::function<void(IndexEntry&&)>& on_entry,
                               const std::function<void()>& on_restart) {
    return read_entries_of(in, on_entry, on_restart);
}

Index Index::parse(std::string_view text) {
    std::vector<IndexEntry> entries;
    IndexHeader header = read_entries_of(
        text, [&](IndexEntry&& entry) { entries.push_back(std::move(entry)); }, [&] { entries.clear(); });
    return Index(std::move(header.asset_name), std::move(header.version_url), std::move(entries));
}

// Writes everything up to the opening bracket at once. The stream is held by reference and must
// outlive the writer; dump() supplies the quotes and escapes.
IndexJsonWriter::IndexJsonWriter(std::ostream& out, const std::string& asset_name, const std::string& version_url)
    : out_(out) {
    out_ << R"({"asset_name":)" << Json(asset_name).dump() << R"(,"version_url":)" << Json(version_url).dump()
         << R"(,"entries":[)";
}

void IndexJsonWriter::add(const IndexEntry& entry) {
    out_ << separator_;
    write_index_entry_json(out_, entry);
    // Empty until the first entry is written, so commas fall only between entries.
    separator_ = ",";
}

// Must be called once after the last add(), also when there were no entries; otherwise the JSON
// stays unclosed.
void IndexJsonWriter::finish() { out_ << "]}"; }

void Index::write_json(std::ostream& out) const {
    IndexJsonWriter writer(out, asset_name, version_url);
    for (const IndexEntry& entry : entries) writer.add(entry);
    writer.finish();
}

// A linear search that returns a copy, so changing the result leaves the index as it was. An entry
// without a local path never matches.
std::optional<IndexEntry> Index::find_entry(std::string_view local_path) const {
    const auto found = std::find_if(entries.begin(), entries.end(),
                                    [&](const IndexEntry& entry) { return entry.local_path == local_path; });
    return found == entries.end() ? std::nullopt : std::optional(*found);
}

std::optional<IndexEntry> Index::get_entry(std::string_view local_path) const { return find_entry(local_path); }

std::optional<IndexEntry> Index::get_ignore_rules_entry() const { return get_entry(ZEV_IGNORE_FILE_NAME); }

}  // namespace lumora::asset_manager

// Combines the same three fields that the defaulted equality compares.
std::size_t std::hash<lumora::asset_manager::Index>::operator()(const lumora::asset_manager::Index& index) const {
    return lumora::asset_manager::RecordHash().add(index.asset_name).add(index.version_url).add(index.entries).value();
}
