#pragma once
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <spdlog/common.h>

namespace lumora::run_agent {

// The engine's structured output lines. parse_engine_output implements these patterns (searched anywhere
// in a line, \w and \s in their Unicode sense) by hand: the output path must keep up with an engine that
// logs heavily.
inline constexpr std::string_view QTE_OUTPUT_LOG_REGEX = R"(level\=(\w*)\smsg\=\"(.*)\")";
inline constexpr std::string_view SUB_COMPONENT_REGEX = R"(Sub\sComponent\=(\w*))";

// The level and the message of one decoded, trimmed output line, given the level of the line before: a
// line without the pattern keeps that level and is the message whole; a level name the agent does not
// know keeps it too; a sub-component goes before the message as "{component}: ".
std::pair<spdlog::level::level_enum, std::string> parse_engine_output(spdlog::level::level_enum level,
                                                                      std::string_view line);

// The engine's own fields of a line, in order: each "name=value" or name="quoted value" (backslash escapes
// a quote or a backslash inside the quotes); a name is everything between the previous field and "=", spaces
// inside kept ("Sub Component"). A line without "=" gives none.
std::vector<std::pair<std::string, std::string>> engine_fields(std::string_view line);

}  // namespace lumora::run_agent
