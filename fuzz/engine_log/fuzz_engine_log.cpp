// The engine's output lines. Decoding makes any bytes valid UTF-8; the hand-written line matcher gives the
// same level and message as the documented regular expressions, run here by std::regex on lines whose
// characters are all ASCII (where std::regex's \w and \s agree with the Unicode classes).
#include <algorithm>
#include <cctype>
#include <regex>

#include <fuzzer/FuzzedDataProvider.h>

#include "lumora/run_agent/engine/engine_output.hpp"
#include "platform/text/utf8.hpp"
#include "support/property.hpp"

namespace {

namespace run_agent = lumora::run_agent;
using spdlog::level::level_enum;

constexpr std::size_t MAX_REFERENCE_LINE = 1000;

// The documented patterns with \w, \s and . spelled out for ASCII: Unicode white space below 0x80
// includes the separators 0x1C-0x1F, and the documented "." stops only at a line feed.
const std::regex& log_pattern() {
    static const std::regex pattern(R"re(level=([A-Za-z0-9_]*)[\t\n\v\f\r \x1c-\x1f]msg="([^\n]*)")re");
    return pattern;
}
const std::regex& sub_component_pattern() {
    static const std::regex pattern(R"(Sub[\t\n\v\f\r \x1c-\x1f]Component=([A-Za-z0-9_]*))");
    return pattern;
}

level_enum reference_level(std::string name, level_enum previous) {
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (name == "CRITICAL" || name == "FATAL") return level_enum::critical;
    if (name == "ERROR") return level_enum::err;
    if (name == "WARN" || name == "WARNING") return level_enum::warn;
    if (name == "INFO") return level_enum::info;
    if (name == "DEBUG") return level_enum::debug;
    if (name == "NOTSET") return level_enum::trace;
    return previous;
}

std::pair<level_enum, std::string> reference_parse(level_enum level, const std::string& line) {
    std::smatch log;
    if (!std::regex_search(line, log, log_pattern())) return {level, line};
    level = reference_level(log[1].str(), level);
    std::smatch component;
    if (std::regex_search(line, component, sub_component_pattern()))
        return {level, component[1].str() + ": " + log[2].str()};
    return {level, log[2].str()};
}

bool is_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return c < 0x80; });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider provider(data, size);
    const auto previous = static_cast<level_enum>(provider.ConsumeIntegralInRange(0, 5));
    // The output reader hands over one line at a time, split at line feeds.
    std::string bytes = provider.ConsumeRemainingBytesAsString();
    bytes.resize(std::min(bytes.find('\n'), bytes.size()));

    const std::string text = platform::text::to_valid_utf8(bytes, platform::text::Invalid::replace);
    FUZZ_EXPECT(platform::text::is_valid_utf8(text), "decoded engine output is not UTF-8");
    if (platform::text::is_valid_utf8(bytes)) FUZZ_EXPECT(text == bytes, "decoding changed valid UTF-8");

    const std::string_view line = platform::text::trim(text);
    const auto [level, message] = run_agent::parse_engine_output(previous, line);
    // libstdc++'s std::regex recurses once per character: long lines would overflow the stack.
    if (is_ascii(line) && line.size() <= MAX_REFERENCE_LINE) {
        const auto expected = reference_parse(previous, std::string(line));
        FUZZ_EXPECT(level == expected.first, "the line's level differs from the regular expression's");
        FUZZ_EXPECT(message == expected.second, "the line's message differs from the regular expression's");
    }
    return 0;
}
