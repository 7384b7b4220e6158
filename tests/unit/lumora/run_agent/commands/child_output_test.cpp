/*
 * Checks two text helpers: the splitter that turns a child's raw output into lines, and the
 * function that takes the extension from a script's file name. The output is fed in pieces because
 * a line break can fall between two reads.
 */
#include <gtest/gtest.h>

#include "lumora/run_agent/commands/child_output.hpp"
#include "lumora/run_agent/commands/execute_command.hpp"

namespace {

using namespace lumora::run_agent::commands;
using Lines = std::vector<std::string>;

TEST(TextLineSplitter, TurnsEveryLineBreakConventionIntoOneLineFeed) {
    const struct {
        Lines pieces;
        Lines lines;
    } cases[] = {
        {{"one\n", "two"}, {"one\n", "two"}},
        {{"dos\r\n"}, {"dos\n"}},
        {{"10%\r20%\r30%\n"}, {"10%\n", "20%\n", "30%\n"}},
        {{"\n"}, {"\n"}},
        {{"cut\r", "\nnext\n"}, {"cut\n", "next\n"}},  // CR LF split between two reads
        {{"cut\r", "\n"}, {"cut\n"}},
        {{"bad \xff\xfe bytes\n"}, {"bad \xEF\xBF\xBD\xEF\xBF\xBD bytes\n"}},
    };
    for (const auto& c : cases) {
        // Each case needs its own splitter, because it keeps state between calls: a CR ending one
        // piece and an LF starting the next are one break.
        TextLineSplitter splitter;
        Lines lines;
        for (const auto& piece : c.pieces)
            for (auto& line : splitter.split(piece)) lines.push_back(line);
        EXPECT_EQ(lines, c.lines) << c.pieces.front();
    }
}

TEST(ScriptExtension, IsTakenFromTheLastComponentExactly) {
    // Letter case is kept, only the last dot counts, and a dot in a folder name or at the start of
    // the file name gives no extension.
    const struct {
        const char* filename;
        const char* extension;
    } cases[] = {
        {"run.sh", ".sh"},   {"dir.d/run.sh", ".sh"},   {"RUN.SH", ".SH"},
        {"run.bat", ".bat"}, {"archive.tar.sh", ".sh"}, {".sh", ""},
        {"run", ""},         {"dir.sh/run", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(extension_of(c.filename), c.extension) << c.filename;
}

}  // namespace
