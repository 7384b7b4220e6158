#pragma once
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform::ini {

// A malformed file or value. The message names the file, the line and, for a value, its key and section,
// but never quotes a line or a value: the line may hold a password.
class IniError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An INI document with the usual rules: "[section]" headers (names case-sensitive), "key = value" and
// "key: value" lines (keys case-insensitive), whole-line "#" and ";" comments, indented continuation lines,
// a DEFAULT section whose keys every section inherits, "%(key)s" references and "%%" for a literal percent
// sign, resolved when a value is read. A repeated section, or a key repeated within one section, is an error.
class IniFile {
public:
    static constexpr const char* DEFAULT_SECTION = "DEFAULT";

    // `defaults` seeds the DEFAULT section before the file is read (the file may override them).
    static IniFile read(const std::filesystem::path& file, std::map<std::string, std::string> defaults = {});
    static IniFile parse(const std::string& text, const std::string& source_name,
                         std::map<std::string, std::string> defaults = {});

    // Section names in file order, DEFAULT excluded.
    const std::vector<std::string>& sections() const { return section_order_; }
    bool has_section(const std::string& section) const;
    bool has_option(const std::string& section, const std::string& key) const;
    // The interpolated value, looked up in the section and then in DEFAULT.
    std::optional<std::string> get(const std::string& section, const std::string& key) const;
    // Every key of the section with inherited defaults, interpolated: the section's own keys in file order,
    // then the inherited ones.
    std::vector<std::pair<std::string, std::string>> items(const std::string& section) const;

private:
    struct Entry {
        std::string raw;
        int line = 0;
    };
    struct Section {
        std::vector<std::string> key_order;
        std::map<std::string, Entry> entries;
    };

    const Entry* find_raw(const std::string& section, const std::string& key) const;
    std::string interpolate(const std::string& section, const std::string& key, const Entry& entry, int depth) const;

    std::string source_;
    std::vector<std::string> section_order_;
    std::map<std::string, Section> sections_;
    Section defaults_;
};

}  // namespace platform::ini
