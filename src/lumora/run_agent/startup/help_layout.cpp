/*
 * Lays out the help screen as plain text in two columns. Descriptions are split at their line
 * breaks, each piece is wrapped by words, and the resulting lines are placed beside or below the
 * option's label.
 */
#include "lumora/run_agent/startup/help_layout.hpp"

#include <sstream>
#include <utility>

namespace lumora::run_agent {
namespace {

// A word longer than `width` stands alone on its line rather than being cut (paths, URLs).
std::vector<std::string> wrap(const std::string& text, std::size_t width) {
    std::vector<std::string> lines;
    std::istringstream words(text);
    std::string word;
    std::string line;
    while (words >> word) {
        // The 1 counts the space before the word. std::exchange hands over the full line and
        // leaves an empty one to continue with.
        if (!line.empty() && line.size() + 1 + word.size() > width) lines.push_back(std::exchange(line, {}));
        line += (line.empty() ? "" : " ") + word;
    }
    // Runs even when no word was read, so a blank paragraph yields one empty line.
    lines.push_back(line);
    return lines;
}

std::vector<std::string> wrapped_lines(const std::string& text, std::size_t width) {
    std::vector<std::string> lines;
    std::istringstream paragraphs(text);
    std::string paragraph;
    while (std::getline(paragraphs, paragraph)) {
        for (auto& line : wrap(paragraph, width)) lines.push_back(std::move(line));
    }
    return lines;
}

std::string format_entry(const HelpEntry& entry) {
    const auto lines = wrapped_lines(entry.description, HELP_WIDTH - HELP_DESCRIPTION_COLUMN);
    std::string out = "  " + entry.label;
    auto line = lines.begin();
    // Needs two spaces of gap: with the indent of 2 and column 26, a label of up to 22 characters
    // shares its line.
    if (line != lines.end() && out.size() + 2 <= HELP_DESCRIPTION_COLUMN) {
        out += std::string(HELP_DESCRIPTION_COLUMN - out.size(), ' ') + *line++;
    }
    out += "\n";
    for (; line != lines.end(); ++line) {
        out += (line->empty() ? "" : std::string(HELP_DESCRIPTION_COLUMN, ' ') + *line) + "\n";
    }
    return out;
}

}  // namespace

std::string format_help(const std::string& usage, const std::string& summary, const std::vector<HelpEntry>& entries) {
    std::string out = usage + "\n\n";
    for (const auto& line : wrapped_lines(summary, HELP_WIDTH)) out += line + "\n";
    out += "\nOptions:\n";
    for (std::size_t i = 0; i < entries.size(); ++i) out += (i ? "\n" : "") + format_entry(entries[i]);
    return out;
}

}  // namespace lumora::run_agent
