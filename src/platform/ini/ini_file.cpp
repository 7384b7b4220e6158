/*
 * Reads INI text in one pass into sections of raw values and resolves "%" references later, when a
 * value is asked for. read() loads the file and hands its text to parse(), which fills the section
 * map, the DEFAULT section and the lists that keep file order. Lookups go through find_raw(),
 * which falls back from the section to DEFAULT, and then through interpolate(), which calls itself
 * for each reference. A malformed line therefore fails the parse, while a bad reference throws
 * only when a value that needs it is read.
 */
#include "platform/ini/ini_file.hpp"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <set>
#include <sstream>

namespace platform::ini {
namespace {

constexpr int MAX_INTERPOLATION_DEPTH = 10;

std::string trim(const std::string& s) {
    const auto first = s.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string::npos) return {};
    const auto last = s.find_last_not_of(" \t\r\n\f\v");
    return s.substr(first, last - first + 1);
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// Counts leading spaces and tabs, a tab as one column.
std::size_t indent_of(const std::string& line) {
    const auto first = line.find_first_not_of(" \t");
    return first == std::string::npos ? line.size() : first;
}

std::string single_quoted(const std::string& s) { return "'" + s + "'"; }

}  // namespace

IniFile IniFile::read(const std::filesystem::path& file, std::map<std::string, std::string> defaults) {
    // Binary mode leaves line ends as they are; parse() strips the '\r' itself.
    std::ifstream in(file, std::ios::binary);
    if (!in) throw IniError("Cannot read " + file.string());
    std::ostringstream text;
    text << in.rdbuf();
    return parse(text.str(), file.string(), std::move(defaults));
}

IniFile IniFile::parse(const std::string& text, const std::string& source_name,
                       std::map<std::string, std::string> defaults) {
    IniFile ini;
    ini.source_ = source_name;
    for (auto& [key, value] : defaults) {
        const std::string k = lower(key);
        ini.defaults_.key_order.push_back(k);
        ini.defaults_.entries[k] = Entry{value, 0};
    }
    auto fail = [&](int line_no, const std::string& what) {
        throw IniError("While reading from " + single_quoted(source_name) + " [line " + std::to_string(line_no) +
                       "]: " + what);
    };

    // `current` and `value_entry` point into std::map nodes, which stay in place while further
    // sections and keys are inserted.
    Section* current = nullptr;
    std::string current_name;
    std::set<std::string> seen_in_section;  // keys written by the file itself in the current section
    Entry* value_entry = nullptr;           // value that an indented line continues
    std::size_t value_indent = 0;
    int pending_blank_lines = 0;

    std::istringstream lines(text);
    std::string line;
    int line_no = 0;
    while (std::getline(lines, line)) {
        ++line_no;
        // A UTF-8 byte order mark would otherwise hide the '[' of a header on the first line.
        if (line_no == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::string stripped = trim(line);
        if (stripped.empty()) {
            // Blank lines are only counted here. They join the value if a continuation line
            // follows and are dropped otherwise.
            if (value_entry) ++pending_blank_lines;
            continue;
        }
        // A comment line leaves `value_entry` set, so a value can continue after it.
        if (stripped[0] == '#' || stripped[0] == ';') continue;

        const std::size_t indent = indent_of(line);
        // Indentation is compared with that of the key's own line, and this test comes before
        // those for headers and keys. A deeper "[x]" or "b = 2" is thus part of the value. "a =
        // 1", a blank line and "  2" give "1\n\n2".
        if (value_entry && indent > value_indent) {
            value_entry->raw += std::string(pending_blank_lines + 1, '\n') + stripped;
            pending_blank_lines = 0;
            continue;
        }
        value_entry = nullptr;
        pending_blank_lines = 0;

        if (stripped[0] == '[') {
            // The last ']' closes the header, so "[a]b]" names the section "a]b" and text after
            // that bracket is ignored. A position below 2 means an empty name, as in "[]".
            const auto close = stripped.rfind(']');
            if (close == std::string::npos || close < 2) fail(line_no, "invalid section header");
            const std::string name = stripped.substr(1, close - 1);
            // DEFAULT exists from the start and may hold seeded values, so it skips the check for
            // an existing section and stays out of section_order_.
            if (name == DEFAULT_SECTION) {
                current = &ini.defaults_;
            } else {
                if (ini.sections_.count(name)) fail(line_no, "section " + single_quoted(name) + " already exists");
                ini.section_order_.push_back(name);
                current = &ini.sections_[name];
            }
            current_name = name;
            seen_in_section.clear();
            continue;
        }

        if (!current) fail(line_no, "file contains no section headers");
        // The first '=' or ':' separates, and later ones belong to the value: "a: b=c" gives key
        // "a" and value "b=c".
        const auto sep = stripped.find_first_of("=:");
        if (sep == std::string::npos) fail(line_no, "not a section, a key or a comment");
        const std::string key = lower(trim(stripped.substr(0, sep)));
        if (key.empty()) fail(line_no, "a key name is missing");
        // Checks the keys the file wrote since the last header, not the section's entries;
        // otherwise a seeded default could not be overridden.
        if (seen_in_section.count(key)) {
            fail(line_no,
                 "option " + single_quoted(key) + " in section " + single_quoted(current_name) + " already exists");
        }
        seen_in_section.insert(key);
        // An overridden default keeps its place in the order and is not listed twice.
        if (!current->entries.count(key)) current->key_order.push_back(key);
        current->entries[key] = Entry{trim(stripped.substr(sep + 1)), line_no};
        value_entry = &current->entries[key];
        value_indent = indent;
    }
    return ini;
}

bool IniFile::has_section(const std::string& section) const { return sections_.count(section) > 0; }

bool IniFile::has_option(const std::string& section, const std::string& key) const {
    return find_raw(section, key) != nullptr;
}

// An unknown section gives nullptr even when DEFAULT has the key. The pointer refers into this
// object's maps.
const IniFile::Entry* IniFile::find_raw(const std::string& section, const std::string& key) const {
    const std::string k = lower(key);
    if (section != DEFAULT_SECTION) {
        auto s = sections_.find(section);
        if (s == sections_.end()) return nullptr;
        auto e = s->second.entries.find(k);
        if (e != s->second.entries.end()) return &e->second;
    }
    auto d = defaults_.entries.find(k);
    return d == defaults_.entries.end() ? nullptr : &d->second;
}

std::optional<std::string> IniFile::get(const std::string& section, const std::string& key) const {
    const Entry* entry = find_raw(section, key);
    if (!entry) return std::nullopt;
    return interpolate(section, lower(key), *entry, 1);
}

// The section's keys go first, and `done` then skips inherited keys it has overridden. Since get()
// resolves each value, one bad reference makes the whole call throw.
std::vector<std::pair<std::string, std::string>> IniFile::items(const std::string& section) const {
    std::vector<std::pair<std::string, std::string>> result;
    std::set<std::string> done;
    auto add = [&](const std::vector<std::string>& keys) {
        for (const auto& key : keys) {
            if (done.insert(key).second) result.emplace_back(key, *get(section, key));
        }
    };
    if (auto s = sections_.find(section); s != sections_.end()) add(s->second.key_order);
    add(defaults_.key_order);
    return result;
}

// References are looked up from the section being read, even for a value inherited from DEFAULT.
// With "dir = /a" and "path = %(dir)s/x" in DEFAULT and "dir = /b" in the section, "path" reads as
// "/b/x".
std::string IniFile::interpolate(const std::string& section, const std::string& key, const Entry& entry,
                                 int depth) const {
    auto fail = [&](const std::string& what) {
        std::string where = "While reading from " + single_quoted(source_);
        if (entry.line > 0) where += " [line " + std::to_string(entry.line) + "]";
        throw IniError(where + ": bad value of option " + single_quoted(key) + " in section " + single_quoted(section) +
                       ": " + what);
    };
    // Also ends circular references: "a = %(a)s" starts at depth 1 and throws at depth 11.
    if (depth > MAX_INTERPOLATION_DEPTH) fail("references nest too deeply");
    const std::string& raw = entry.raw;
    std::string out;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '%') {
            out += raw[i];
            continue;
        }
        if (i + 1 < raw.size() && raw[i + 1] == '%') {
            out += '%';
            ++i;
            continue;
        }
        if (i + 1 < raw.size() && raw[i + 1] == '(') {
            // In "%(dir)s" at i = 0, `close` is 5, the name is the 3 characters from index 2, and
            // i moves to 6, the "s", which the loop then steps over.
            const auto close = raw.find(")s", i + 2);
            if (close == std::string::npos) fail("bad interpolation reference: '%(' is not closed by ')s'");
            const std::string ref = lower(raw.substr(i + 2, close - i - 2));
            const Entry* target = find_raw(section, ref);
            if (!target) fail("it refers to an option that does not exist");
            // The expanded text is appended without another scan, so a "%" that came from "%%" in
            // the target stays literal.
            out += interpolate(section, ref, *target, depth + 1);
            i = close + 1;
            continue;
        }
        fail("'%' must be followed by '%' or '(' (a literal percent sign is written '%%')");
    }
    return out;
}

}  // namespace platform::ini
