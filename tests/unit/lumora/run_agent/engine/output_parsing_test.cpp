#include <regex>

#include <gtest/gtest.h>

#include "lumora/run_agent/engine/varek_engine_runner.hpp"

namespace lumora::run_agent {
namespace {

using spdlog::level::level_enum;

struct ParseCase {
    const char* line;
    level_enum level_before;
    level_enum level;
    const char* message;
};

const ParseCase PARSE_CASES[] = {
    {R"(time=1 level=warning msg="Disk low" Sub Component=Storage)", level_enum::info, level_enum::warn,
     "Storage: Disk low"},
    // Group 2 runs to the last quote on the line, through the next quoted field.
    {R"(level=warn msg="a" file="b.c")", level_enum::info, level_enum::warn, R"(a" file="b.c)"},
    {R"(level=trace msg="kept level")", level_enum::err, level_enum::err, "kept level"},
    {R"(level= msg="empty name")", level_enum::debug, level_enum::debug, "empty name"},
    {R"(level=info msg="x" Sub Component=)", level_enum::warn, level_enum::info, ": x"},
    {R"(level=FATAL msg="boom")", level_enum::info, level_enum::critical, "boom"},
    {R"(level=Critical msg="c")", level_enum::info, level_enum::critical, "c"},
    {R"(level=error msg="e")", level_enum::info, level_enum::err, "e"},
    {R"(level=debug msg="d")", level_enum::info, level_enum::debug, "d"},
    {R"(level=notset msg="n")", level_enum::info, level_enum::trace, "n"},
    {"plain text with %s and {}", level_enum::warn, level_enum::warn, "plain text with %s and {}"},
    {"", level_enum::err, level_enum::err, ""},
    // Exactly one whitespace character between the fields, which may be a tab.
    {R"(level=info  msg="two spaces")", level_enum::debug, level_enum::debug, R"(level=info  msg="two spaces")"},
    {"level=info\tmsg=\"tab\"", level_enum::debug, level_enum::info, "tab"},
    {R"(level=info msg="unterminated)", level_enum::debug, level_enum::debug, R"(level=info msg="unterminated)"},
    // The first "level=" does not match; the search goes on to a later one.
    {R"(level=x-y level=error msg="later")", level_enum::info, level_enum::err, "later"},
    {R"(level=info msg="" Sub  Component=Two)", level_enum::debug, level_enum::info, ""},
    {R"(Sub Component=Net level=info msg="m")", level_enum::debug, level_enum::info, "Net: m"},
};

TEST(ParseStdout, TableOfLines) {
    for (const auto& c : PARSE_CASES) {
        const auto [level, message] = VarekEngineRunner::_parse_stdout(c.level_before, c.line);
        EXPECT_EQ(level, c.level) << c.line;
        EXPECT_EQ(message, c.message) << c.line;
    }
}

// On ASCII text \w and \s mean the same to std::regex as to the engine's patterns: the hand-written matcher
// must find exactly what the documented patterns find.
TEST(ParseStdout, AgreesWithThePatternsOnAsciiLines) {
    const std::regex log_pattern{std::string(QTE_OUTPUT_LOG_REGEX)};
    const std::regex sub_pattern{std::string(SUB_COMPONENT_REGEX)};
    for (const auto& c : PARSE_CASES) {
        const std::string line = c.line;
        std::smatch log_match;
        std::string expected = line;
        if (std::regex_search(line, log_match, log_pattern)) {
            expected = log_match[2];
            std::smatch sub_match;
            if (std::regex_search(line, sub_match, sub_pattern)) expected = std::string(sub_match[1]) + ": " + expected;
        }
        EXPECT_EQ(VarekEngineRunner::_parse_stdout(level_enum::info, line).second, expected) << line;
    }
}

TEST(ParseStdout, WordAndSpaceAreUnicode) {
    // U+00E9 is a letter; U+2003 (em space) is whitespace.
    EXPECT_EQ(
        VarekEngineRunner::_parse_stdout(level_enum::info, "level=info msg=\"m\" Sub Component=Caf\xC3\xA9!").second,
        "Caf\xC3\xA9: m");
    EXPECT_EQ(VarekEngineRunner::_parse_stdout(level_enum::debug, "level=error\xE2\x80\x83msg=\"wide\"").first,
              level_enum::err);
}

using Fields = std::vector<std::pair<std::string, std::string>>;

TEST(EngineFields, TableOfLines) {
    const std::pair<const char*, Fields> cases[] = {
        {R"(time="2026-12-15T03:00:00.123Z" level=warning msg="Disk low" Sub Component=Storage)",
         {{"time", "2026-12-15T03:00:00.123Z"},
          {"level", "warning"},
          {"msg", "Disk low"},
          {"Sub Component", "Storage"}}},
        {R"(level=info msg="say \"hi\" \\ done" empty= quoted="")",
         {{"level", "info"}, {"msg", R"(say "hi" \ done)"}, {"empty", ""}, {"quoted", ""}}},
        {R"(msg="never closed)", {{"msg", "never closed"}}},
        {"a plain line", {}},
        {"=orphan value", {}},
    };
    for (const auto& [line, fields] : cases) EXPECT_EQ(engine_fields(line), fields) << line;
}

}  // namespace
}  // namespace lumora::run_agent
