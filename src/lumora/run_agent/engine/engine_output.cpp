/*
 * Takes the engine's log lines apart without a regex engine. parse_engine_output finds the level
 * and message with match_log, translates the level name and puts a sub-component in front, while
 * engine_fields splits the same kind of line into name and value pairs. The matchers hand out
 * views into the line and copy nothing; the two public functions return strings of their own.
 */
#include "lumora/run_agent/engine/engine_output.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <tuple>

#include "platform/text/utf8.hpp"

namespace lumora::run_agent {
using spdlog::level::level_enum;

namespace {

// Only ASCII letters are raised, which is enough for the table's names: "warning" and "WARN" both
// give warn. An empty or unknown name gives nothing, and the caller then keeps its level.
std::optional<level_enum> level_named(std::string_view name) {
    std::string upper(name);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    static const std::map<std::string, level_enum, std::less<>> levels = {
        {"CRITICAL", level_enum::critical}, {"FATAL", level_enum::critical}, {"ERROR", level_enum::err},
        {"WARN", level_enum::warn},         {"WARNING", level_enum::warn},   {"INFO", level_enum::info},
        {"DEBUG", level_enum::debug},       {"NOTSET", level_enum::trace},
    };
    const auto found = levels.find(upper);
    if (found == levels.end()) return std::nullopt;
    return found->second;
}

// The end of the run of word characters that starts at `pos`.
std::size_t skip_word(std::string_view text, std::size_t pos) {
    while (pos < text.size()) {
        // Steps by whole code points, so a letter of several bytes is neither split nor mistaken
        // for the end of the word.
        const platform::text::CodePoint cp = platform::text::code_point_at(text, pos);
        if (!platform::text::is_word(cp.value)) break;
        pos += cp.size;
    }
    // Equals the starting position when no word character stands there, which lets an empty name
    // match as \w* does.
    return pos;
}

// The position after one whitespace character at `pos`, or npos.
std::size_t skip_one_space(std::string_view text, std::size_t pos) {
    if (pos >= text.size()) return std::string_view::npos;
    const platform::text::CodePoint cp = platform::text::code_point_at(text, pos);
    return platform::text::is_space(cp.value) ? pos + cp.size : std::string_view::npos;
}

// Both views point into the searched line and are valid only as long as its text is.
struct LogMatch {
    std::string_view level;
    std::string_view message;
};

// level\=(\w*)\smsg\=\"(.*)\" searched leftmost-first; (.*) is greedy, so it ends at the line's last quote.
std::optional<LogMatch> match_log(std::string_view line) {
    const std::size_t last_quote = line.rfind('"');
    if (last_quote == std::string_view::npos) return std::nullopt;
    // A candidate that fails does not end the search, as a real match may follow: the next one is
    // sought one character further on. For level=info msg="a "b" c" the result is info and a "b"
    // c, inner quotes included.
    for (std::size_t pos = line.find("level="); pos != std::string_view::npos; pos = line.find("level=", pos + 1)) {
        const std::size_t name_begin = pos + 6;
        const std::size_t name_end = skip_word(line, name_begin);
        const std::size_t msg = skip_one_space(line, name_end);
        // The position may equal the line's length when the space is its last character; substr
        // then gives an empty view and the candidate is dropped.
        if (msg == std::string_view::npos || line.substr(msg, 5) != "msg=\"") continue;
        const std::size_t message_begin = msg + 5;
        if (last_quote < message_begin) return std::nullopt;  // later starts lie further right still
        return LogMatch{line.substr(name_begin, name_end - name_begin),
                        line.substr(message_begin, last_quote - message_begin)};
    }
    return std::nullopt;
}

// Sub\sComponent\=(\w*) searched leftmost-first.
std::optional<std::string_view> match_sub_component(std::string_view line) {
    for (std::size_t pos = line.find("Sub"); pos != std::string_view::npos; pos = line.find("Sub", pos + 1)) {
        const std::size_t component = skip_one_space(line, pos + 3);
        // The ten characters of "Component=" must follow the single space directly. An empty name
        // after them still counts as a match.
        if (component == std::string_view::npos || line.substr(component, 10) != "Component=") continue;
        const std::size_t name_begin = component + 10;
        return line.substr(name_begin, skip_word(line, name_begin) - name_begin);
    }
    return std::nullopt;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The quoted value that starts after the quote at `begin`, and the position after its closing quote (the
// line's end when it has none).
std::pair<std::string, std::size_t> quoted_value(std::string_view line, std::size_t begin) {
    std::string value;
    std::size_t pos = begin;
    for (; pos < line.size() && line[pos] != '"'; ++pos) {
        // Only a quote or a backslash can be escaped; before other characters the backslash is
        // kept, so \t remains two characters while \" becomes one quote.
        if (line[pos] == '\\' && pos + 1 < line.size() && (line[pos + 1] == '"' || line[pos + 1] == '\\')) ++pos;
        value += line[pos];
    }
    // Without a closing quote pos has reached the line's length, and the minimum keeps the
    // returned position from running past it.
    return {std::move(value), std::min(pos + 1, line.size())};
}

}  // namespace

// Each round moves pos beyond the "=" it found, so the loop ends. The line level=info msg="a b"
// Sub Component=drive gives level with info, msg with a b, and Sub Component with drive.
std::vector<std::pair<std::string, std::string>> engine_fields(std::string_view line) {
    std::vector<std::pair<std::string, std::string>> fields;
    std::size_t pos = 0;
    while (pos < line.size()) {
        const std::size_t equals = line.find('=', pos);
        // Text after the last field that holds no "=" is dropped.
        if (equals == std::string_view::npos) break;
        std::string_view name = line.substr(pos, equals - pos);
        while (!name.empty() && is_blank(name.front())) name.remove_prefix(1);
        while (!name.empty() && is_blank(name.back())) name.remove_suffix(1);
        std::string value;
        if (equals + 1 < line.size() && line[equals + 1] == '"') {
            std::tie(value, pos) = quoted_value(line, equals + 2);
        } else {
            pos = equals + 1;
            while (pos < line.size() && !is_blank(line[pos])) value += line[pos++];
        }
        // A value without a name is skipped only after it has been read, so the next field starts
        // behind it.
        if (!name.empty()) fields.emplace_back(name, std::move(value));
    }
    return fields;
}

std::pair<level_enum, std::string> parse_engine_output(level_enum level, std::string_view line) {
    const auto match = match_log(line);
    if (!match) return {level, std::string(line)};
    // The incoming level changes only for a known name, which lets the caller carry it from line
    // to line.
    if (const auto named = level_named(match->level)) level = *named;
    // The whole line is searched, so the component may stand before or after the message:
    // level=warning msg="slow" Sub Component=drive gives warn and "drive: slow".
    if (const auto component = match_sub_component(line))
        return {level, std::string(*component) + ": " + std::string(match->message)};
    return {level, std::string(match->message)};
}

}  // namespace lumora::run_agent
