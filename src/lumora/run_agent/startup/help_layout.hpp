#pragma once
#include <string>
#include <vector>

namespace lumora::run_agent {

// One option on the help screen: "--name VALUE" and its description, one paragraph a line.
struct HelpEntry {
    std::string label;
    std::string description;
};

inline constexpr std::size_t HELP_WIDTH = 100;
inline constexpr std::size_t HELP_DESCRIPTION_COLUMN = 26;

// The help screen: the usage line, a summary, then the options with each description beside its label
// where the label leaves room (else on the lines below it), wrapped within HELP_WIDTH columns, a blank
// line between options and no trailing spaces.
std::string format_help(const std::string& usage, const std::string& summary, const std::vector<HelpEntry>& entries);

}  // namespace lumora::run_agent
