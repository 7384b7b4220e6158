#include "lumora/asset_manager/common/suite_info.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "lumora/asset_manager/common/exceptions.hpp"
#include "lumora/asset_manager/common/service_logger.hpp"
#include "platform/files/file_replacement.hpp"
#include "platform/files/links.hpp"
#include "platform/log/loggers.hpp"
#include "platform/system/utf8_path.hpp"
#include "platform/text/utf8.hpp"

namespace lumora::asset_manager {
using platform::system::path_from_utf8;
using platform::system::path_to_utf8;
namespace {

constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";
constexpr std::string_view HELPER_SUITES_KEY = "helperSuitesInfo";
constexpr std::string_view HELPED_SUITES_KEY = "helpedSuitesInfo";

// The text with a leading byte-order mark dropped and CR LF and lone CR turned into LF.
std::string normalise_text(std::string_view raw) {
    if (raw.starts_with(BYTE_ORDER_MARK)) raw.remove_prefix(BYTE_ORDER_MARK.size());
    std::string text;
    text.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '\r') {
            text.push_back(raw[i]);
            continue;
        }
        text.push_back('\n');
        if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
    }
    return text;
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad() || !in.is_open()) {
        throw std::filesystem::filesystem_error("cannot read the QTE suite information file", path,
                                                std::make_error_code(std::errc::io_error));
    }
    return bytes;
}

// The text between `open` and `close` when they enclose it; otherwise the text as it stands. Stripping two
// characters blindly could cut a multi-byte character in half and make a path that cannot be written back.
std::string_view enclosed(std::string_view text, char open, char close) {
    if (text.size() < 2 || text.front() != open || text.back() != close) return text;
    return text.substr(1, text.size() - 2);
}

// The text stripped of surrounding white space, except a white-space character that a backslash escapes:
// it belongs to the value, and dropping it would leave the backslash to escape whatever is written after it.
std::string_view trimmed(std::string_view text) {
    std::size_t escaped_end = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') continue;
        escaped_end = std::min(++i + 1, text.size());
        // The whole character, when the escaped one takes several bytes.
        while (escaped_end < text.size() && (static_cast<unsigned char>(text[escaped_end]) & 0xC0) == 0x80) {
            ++escaped_end;
        }
    }
    const std::string_view stripped = platform::text::trim(text);
    if (stripped.empty()) return stripped;
    const std::size_t begin = static_cast<std::size_t>(stripped.data() - text.data());
    return text.substr(begin, std::max(begin + stripped.size(), escaped_end) - begin);
}

// The position of the first `c` that no backslash escapes, or npos.
std::size_t find_unescaped(std::string_view text, char c) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\') {
            ++i;
        } else if (text[i] == c) {
            return i;
        }
    }
    return std::string_view::npos;
}

// The pieces of `text` between the `separator`s that lie outside braces and outside quoted strings,
// stripped. A quoted string runs from a double quote to the next one that no backslash escapes; a
// backslash outside strings also takes the next character literally. With `keep_tail` the text after the
// last separator is a piece too; otherwise it is dropped. std::runtime_error for a closing brace without
// its opening one.
std::vector<std::string_view> split_outside_nesting(std::string_view text, char separator, bool keep_tail) {
    std::vector<std::string_view> pieces;
    int depth = 0;
    bool in_quotes = false;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\\') {
            ++i;
        } else if (c == '"') {
            in_quotes = !in_quotes;
        } else if (in_quotes) {
            continue;
        } else if (c == '{' || c == '}') {
            depth += c == '{' ? 1 : -1;
            if (depth < 0) throw std::runtime_error("An error was encountered while reading the SuiteInfo file");
        } else if (c == separator && depth == 0) {
            pieces.push_back(trimmed(text.substr(start, i - start)));
            start = i + 1;
        }
    }
    if (keep_tail) pieces.push_back(trimmed(text.substr(start)));
    return pieces;
}

// A path as it reads between its quotes: an escaped quote or backslash stands for itself; any other
// backslash is kept, as a Windows separator written without an escape must be.
std::string unescaped(std::string_view quoted) {
    std::string text;
    for (std::size_t i = 0; i < quoted.size(); ++i) {
        if (quoted[i] == '\\' && i + 1 < quoted.size() && (quoted[i + 1] == '"' || quoted[i + 1] == '\\')) ++i;
        text += quoted[i];
    }
    return text;
}

// The reverse of `unescaped`, so that a path holding a quote does not end its string early.
std::string escaped(std::string_view path) {
    std::string text;
    for (const char c : path) {
        if (c == '"' || c == '\\') text += '\\';
        text += c;
    }
    return text;
}

std::string written_list(const std::vector<std::string>& paths) {
    std::string text = "(";
    for (std::size_t i = 0; i < paths.size(); ++i) {
        text += (i ? ", " : "") + std::string("{filePath = \"") + escaped(paths[i]) + "\"; }";
    }
    return text + ")";
}

std::vector<std::string> help_suites(const SuiteInfoDict& dict, std::string_view key, const char* which) {
    const auto found = dict.find(std::string(key));
    if (found == dict.end()) {
        throw UnableToLoadSuiteInfoException(std::string("Unable to read ") + which + " suites from SuiteInfo");
    }
    return SuiteInfoModifier::_parse_help_suites(found->second);
}

// Removes a half-written file unless it was moved into place. Whatever holds the name beforehand (a leftover, or
// a link that a suite's author put there) makes way, so the file is made anew and never opened through a link.
class TemporaryFile {
public:
    explicit TemporaryFile(std::filesystem::path path) : path_(std::move(path)) { std::filesystem::remove(path_); }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }
    void move_to(const std::filesystem::path& target) {
        platform::files::replace_file(path_, target);
        path_.clear();
    }

private:
    std::filesystem::path path_;
};

std::string last_component(std::string path) {
    while (path.size() > 1 && (path.back() == '/' || path.back() == std::filesystem::path::preferred_separator)) {
        path.pop_back();
    }
    return path_to_utf8(path_from_utf8(path).filename());
}

}  // namespace

ReadWriteSuiteInfo::ReadWriteSuiteInfo(std::filesystem::path suite_info_path)
    : suite_info_path_(std::move(suite_info_path)) {}

SuiteInfoDict ReadWriteSuiteInfo::get_suite_info_dict(std::optional<std::string> text) const {
    if (!text || text->empty()) {
        if (!std::filesystem::exists(suite_info_path_)) {
            throw UnableToLoadSuiteInfoException("The QTE suite information file: " + suite_info_path_.string() +
                                                 " does not exist");
        }
        text = read_file(suite_info_path_);
    }
    const std::string normalised = normalise_text(*text);
    platform::text::decode_utf8(normalised, platform::text::Invalid::fail,
                                "The QTE suite information file " + suite_info_path_.string());
    const std::string_view stripped = platform::text::trim(normalised);
    const UnableToLoadSuiteInfoException parse_failure("Unable to parse the QTE suite information: " +
                                                       suite_info_path_.string());
    if (stripped.empty() || stripped.front() != '{' || stripped.back() != '}') throw parse_failure;
    SuiteInfoDict dict;
    try {
        dict = parse_dict(enclosed(stripped, '{', '}'));
    } catch (const std::exception&) {
        std::throw_with_nested(parse_failure);
    }
    if (dict.empty()) throw parse_failure;
    return dict;
}

std::vector<std::string> ReadWriteSuiteInfo::get_key_value_pairs(std::string_view dict_string) {
    const std::vector<std::string_view> entries = split_outside_nesting(dict_string, ';', false);
    return {entries.begin(), entries.end()};
}

SuiteInfoDict ReadWriteSuiteInfo::parse_dict(std::string_view dict_field) {
    SuiteInfoDict dict;
    for (const std::string& pair : get_key_value_pairs(dict_field)) {
        const std::size_t equals = find_unescaped(pair, '=');
        if (equals == std::string::npos) {
            throw std::runtime_error("SuiteInfo entry without \"=\": " + pair);
        }
        const std::string_view entry(pair);
        dict[std::string(trimmed(entry.substr(0, equals)))] = std::string(trimmed(entry.substr(equals + 1)));
    }
    return dict;
}

void ReadWriteSuiteInfo::write_to_file(const SuiteInfoDict& suite_info_dict, const std::filesystem::path& output_path) {
    std::string text = "{";
    const char* separator = "";
    for (const auto& [key, value] : suite_info_dict) {
        text += separator + key + " = " + value;
        separator = "; ";
    }
    text += "; }";

    // Whatever the link leads to, inside the suite or anywhere else, is not the agent's to rewrite.
    if (platform::files::is_link(output_path)) {
        throw AssetManagerException("The QTE suite information file: " + path_to_utf8(output_path) +
                                    " is a link; it is not written through");
    }
    TemporaryFile temporary(output_path.parent_path() / (output_path.filename().string() + ".writing"));
    {
        std::ofstream out(temporary.path());
        out << BYTE_ORDER_MARK << text;
        out.close();
        if (!out) {
            throw std::filesystem::filesystem_error("cannot write the QTE suite information file", temporary.path(),
                                                    std::make_error_code(std::errc::io_error));
        }
    }
    temporary.move_to(output_path);
}

SuiteInfoModifier::SuiteInfoModifier(SuiteInfoDict dict) : suite_info_dict(std::move(dict)) {}

std::vector<std::string> SuiteInfoModifier::get_helper_suites() const {
    return help_suites(suite_info_dict, HELPER_SUITES_KEY, "helper");
}

std::vector<std::string> SuiteInfoModifier::get_helped_suites() const {
    return help_suites(suite_info_dict, HELPED_SUITES_KEY, "helped");
}

std::vector<std::string> SuiteInfoModifier::_parse_help_suites(std::string_view help_suites_raw) {
    std::vector<std::string_view> pieces = split_outside_nesting(enclosed(help_suites_raw, '(', ')'), ',', true);
    std::erase_if(pieces, [](std::string_view piece) { return piece.empty(); });

    std::vector<std::string> paths;
    for (const std::string_view piece : pieces) {
        const SuiteInfoDict entry = ReadWriteSuiteInfo::parse_dict(enclosed(piece, '{', '}'));
        const auto file_path = entry.find("filePath");
        if (file_path == entry.end()) {
            throw std::out_of_range("help suite entry without filePath: " + std::string(piece));
        }
        const auto disabled = entry.find("disabled");
        if (disabled != entry.end() && disabled->second == "1") continue;
        // An unquoted path is taken as it stands, as the format allows for plain words.
        const std::string_view value = file_path->second;
        const std::string_view quoted = enclosed(value, '"', '"');
        paths.push_back(quoted.size() == value.size() ? std::string(value) : unescaped(quoted));
    }
    return paths;
}

std::vector<std::string> SuiteInfoModifier::replace_backslash_in_path_list(std::vector<std::string> path_list) {
    for (std::string& path : path_list) std::replace(path.begin(), path.end(), '\\', '/');
    return path_list;
}

void SuiteInfoModifier::replace_help_suite_paths(const std::vector<std::string>& new_helper_suite_paths,
                                                 const std::vector<std::string>& new_helped_suite_paths) {
    suite_info_dict[std::string(HELPER_SUITES_KEY)] = written_list(new_helper_suite_paths);
    suite_info_dict[std::string(HELPED_SUITES_KEY)] = written_list(new_helped_suite_paths);
}

void SuiteInfoModifier::update_help_suite_paths(const std::filesystem::path& new_path,
                                                const std::vector<std::string>& new_helper_suite_paths,
                                                const std::vector<std::string>& new_helped_suite_paths) {
    replace_help_suite_paths(replace_backslash_in_path_list(new_helper_suite_paths),
                             replace_backslash_in_path_list(new_helped_suite_paths));
    ReadWriteSuiteInfo::write_to_file(suite_info_dict, new_path);
}

std::vector<std::string> get_helper_suite_names(const std::filesystem::path& suite_dir) {
    const std::filesystem::path file = suite_dir / "SuiteInfo";
    if (!std::filesystem::is_regular_file(file)) return {};
    std::vector<std::string> names;
    try {
        const SuiteInfoModifier modifier(ReadWriteSuiteInfo(file).get_suite_info_dict());
        for (const std::string& path : modifier.get_helper_suites()) names.push_back(last_component(path));
    } catch (const UnableToLoadSuiteInfoException&) {
        service_logger()->debug("Could not read SuiteInfo in '{}' — no helper suites loaded", suite_dir.string());
        return {};
    }
    return names;
}

}  // namespace lumora::asset_manager
