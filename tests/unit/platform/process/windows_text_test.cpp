#include <gtest/gtest.h>

#include "platform/process/process_tree.hpp"
#include "platform/process/windows/command_line.hpp"

namespace platform::process {
namespace {

TEST(WindowsCommandLine, QuotesSoThatTheRuntimeSplitsItBack) {
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"qterun.exe", "-x", "1"}, "qterun.exe -x 1"},
        {{"C:\\Program Files\\Lumora\\qterun.exe", ""}, "\"C:\\Program Files\\Lumora\\qterun.exe\" \"\""},
        {{"a\\b", "say \"hi\""}, "a\\b \"say \\\"hi\\\"\""},
        {{"x", "C:\\dir with space\\"}, "x \"C:\\dir with space\\\\\""},  // trailing backslashes doubled
        {{"x", "a\\\\\"b"}, "x \"a\\\\\\\\\\\"b\""},                      // backslashes before a quote: 2n+1
        {{"x", "tab\there"}, "x \"tab\there\""},
    };
    for (const auto& [args, line] : cases) EXPECT_EQ(windows::build_command_line(args), line) << line;
}

TEST(WindowsEnvironmentBlock, SortedWithoutRegardToCaseAndDoublyTerminated) {
    using namespace std::string_literals;
    EXPECT_EQ(windows::environment_block({{"b", "2"}, {"Path", "p"}, {"A", "1"}, {"PATHEXT", ".EXE"}}),
              "A=1\0b=2\0Path=p\0PATHEXT=.EXE\0\0"s);
    EXPECT_EQ(windows::environment_block({}), "\0\0"s);
    // Names that only a case-sensitive platform tells apart keep their byte order.
    EXPECT_EQ(windows::environment_block({{"path", "3"}, {"Path", "2"}, {"PATH", "1"}}), "PATH=1\0Path=2\0path=3\0\0"s);
}

TEST(Descendants, WalksEveryGenerationFromASnapshot) {
    // (process, parent): 1 -> {2, 3}, 3 -> {4}, 4 -> {5}; 6 is unrelated, 0 is its own parent.
    const std::vector<std::pair<Pid, Pid>> snapshot = {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 3}, {5, 4}, {6, 0}};
    auto found = descendants_in(snapshot, 1);
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<Pid>{2, 3, 4, 5}));
    EXPECT_TRUE(descendants_in(snapshot, 5).empty());
}

}  // namespace
}  // namespace platform::process
