// The custom script procedure against the real shell.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "lumora/run_agent/commands/child_output.hpp"
#include "lumora/run_agent/commands/execute_command.hpp"
#include "support/common/log_capture.hpp"
#include "support/common/scoped_env.hpp"
#include "support/common/temp_dir.hpp"
#include "support/common/wait_until.hpp"
#include "support/reply_channel/recording_reply_channel.hpp"

namespace {

namespace fs = std::filesystem;
using lumora::run_agent::commands::ExecuteCommand;
using lumora::run_agent::commands::MissingArgument;
using platform::msgpack::Binary;
using platform::msgpack::Map;
using platform::msgpack::Value;
using Summaries = std::vector<std::string>;
using namespace std::chrono_literals;

// Runs the custom script procedure with real shell scripts and compares the replies it sends,
// recorded as short summaries, with the expected sequence. request() builds the message and run()
// executes it to the end on the calling thread, checks that the script file is gone and returns
// the summaries. TMPDIR points at a folder of the test's own, which is what makes a leftover
// script visible. Tests that run several commands give each one a fresh channel, so that replies
// do not mix.
class ExecuteCommandTest : public testing::Test {
protected:
    // Every script file lands in a temporary folder of the test's own, so that leftovers show.
    ExecuteCommandTest() : tmpdir_("TMPDIR", scripts.path().string()) {}

    Value request(const std::string& filename, const std::string& contents, const std::string& space_id = "space-1") {
        return Value(
            Map{{"request_id", "req-1"},
                {"procedure", "execute_command"},
                {"arguments", Map{{"filename", filename}, {"contents", Binary{contents}}, {"space_id", space_id}}}});
    }

    Summaries run(const std::string& filename, const std::string& contents, const std::string& space_id = "space-1",
                  std::chrono::milliseconds heartbeat = 10s) {
        // The default heartbeat of 10 s is longer than these scripts take, so no empty progress
        // replies appear unless a test passes a shorter one.
        ExecuteCommand command(channel, request(filename, contents, space_id), "/temp-queue/r", "corr", working.path(),
                               heartbeat);
        command.execute();
        EXPECT_TRUE(fs::is_empty(scripts.path())) << "the script file was left behind";
        return channel.summaries();
    }

    test_support::TempDir working{"zat-procs-work"};
    test_support::TempDir scripts{"zat-procs-scripts"};
    // Declared after scripts, whose path its initialiser reads, and destroyed before it, so the
    // override ends while the folder still exists.
    test_support::ScopedEnv tmpdir_;
    test_support::RecordingReplyChannel channel;
    test_support::LogCapture log{{"run_agent"}};
};

TEST_F(ExecuteCommandTest, RelaysEachOutputLineThenSendsTheFinalResult) {
    // Covers stdout, stderr and a last line without a line break, which is relayed as it stands,
    // with no break added.
    const auto replies = run("scripts/build.sh", "echo one\necho two >&2\nprintf 'three'\n");
    EXPECT_EQ(replies, (Summaries{"progress: one\n", "progress: two\n", "progress: three", "result"}));
    EXPECT_TRUE(log.contains("Executing custom script scripts/build.sh"));
    EXPECT_TRUE(log.contains("Output: \"one\n\""));
}

TEST_F(ExecuteCommandTest, RunsInTheSpaceFolderWithTheAdjustedEnvironment) {
    const test_support::ScopedEnv orig("LD_LIBRARY_PATH_ORIG", "/restored/lib");
    const test_support::ScopedEnv path("LD_LIBRARY_PATH", "/agent/lib");
    const test_support::ScopedEnv secret("ZAT_QTE_CLIENT_SECRET", "agent-only");
    // The ${NAME-text} form falls back to the text only when the variable is unset, not when it is
    // empty, so the reply proves that the secret was removed from the environment and not merely
    // blanked.
    const auto replies =
        run("where.sh", "pwd\necho \"$LD_LIBRARY_PATH\"\necho \"${ZAT_QTE_CLIENT_SECRET-not given}\"\n", "space-7");
    // Resolved after the run, since canonical() needs the folder to exist; symbolic links in the
    // temporary path could otherwise make it differ from what pwd prints.
    const auto space = fs::canonical(working / "space-7").string();
    EXPECT_EQ(replies,
              (Summaries{"progress: " + space + "\n", "progress: /restored/lib\n", "progress: not given\n", "result"}));
}

// One U+FFFD per ill-formed subpart, as in the engine's log: a stray byte and a sequence cut short.
TEST_F(ExecuteCommandTest, NormalisesLineBreaksAndReplacesUndecodableBytes) {
    // CR LF counts as one break and a lone CR as another. Byte 377 can never occur in UTF-8 and
    // gives one replacement character; 342 202 are the first two bytes of a three-byte sequence
    // and together give one more.
    const auto replies = run("x.sh", "printf 'dos\\r\\nold\\rbad \\377 \\342\\202\\n'\n");
    EXPECT_EQ(replies,
              (Summaries{"progress: dos\n", "progress: old\n", "progress: bad \xEF\xBF\xBD \xEF\xBF\xBD\n", "result"}));
}

TEST_F(ExecuteCommandTest, LongLinesArriveWholeUpToTheCapThenInPiecesWithAWarning) {
    using lumora::run_agent::commands::MAX_OUTPUT_LINE;
    // The first line has 100000 bytes and stays whole. The second is 10 bytes over the cap, so it
    // arrives as a piece of MAX_OUTPUT_LINE bytes and a piece of 10.
    const std::string script = "head -c 100000 /dev/zero | tr '\\0' a; echo; head -c " +
                               std::to_string(MAX_OUTPUT_LINE + 10) + " /dev/zero | tr '\\0' b; echo\n";
    const auto replies = run("long.sh", script);
    ASSERT_EQ(replies.size(), 4u);
    // Compared without printing: a failure would otherwise show megabytes.
    EXPECT_TRUE(replies[0] == "progress: " + std::string(100000, 'a') + "\n");
    // The first piece has no line break at its end; only the last piece carries the one the script
    // wrote.
    EXPECT_TRUE(replies[1] == "progress: " + std::string(MAX_OUTPUT_LINE, 'b'));
    EXPECT_EQ(replies[2], "progress: " + std::string(10, 'b') + "\n");
    EXPECT_EQ(replies[3], "result");
    EXPECT_TRUE(log.contains("is longer than 16777216 bytes: it is relayed in pieces"));
}

TEST_F(ExecuteCommandTest, AFailingScriptSendsItsOutputThenTheExitStatus) {
    // The error takes the place of the final result: output sent before the failure is kept, and
    // no "result" follows.
    EXPECT_EQ(run("fail.sh", "echo partial\nexit 3\n"),
              (Summaries{"progress: partial\n", "error: Command exited with status 3"}));
    EXPECT_TRUE(log.contains("Error running custom script"));
}

TEST_F(ExecuteCommandTest, AScriptEndedByASignalReportsTheNegativeSignalNumber) {
    // Process ID 0 addresses the script's whole process group. The test survives this, so the
    // script must run in a group of its own. SIGTERM is 15, hence -15.
    EXPECT_EQ(run("term.sh", "kill -TERM 0\n"), (Summaries{"error: Command exited with status -15"}));
}

TEST_F(ExecuteCommandTest, RefusesAScriptForAnotherPlatformWithoutRunningIt) {
    // Another extension, the right one in capitals, none at all, and a name that is nothing but
    // the extension.
    for (const std::string filename : {"run.bat", "RUN.SH", "run", ".sh"}) {
        test_support::RecordingReplyChannel fresh;
        ExecuteCommand command(fresh, request(filename, "touch ran\n"), "/q", "c", working.path());
        command.execute();
        EXPECT_EQ(fresh.summaries(), (Summaries{"error: Custom script should be a .sh file on platform linux"}))
            << filename;
    }
    EXPECT_FALSE(fs::exists(working / "space-1" / "ran"));
}

TEST_F(ExecuteCommandTest, RefusesASpaceThatIsNotOneFolderNameAndTouchesNothing) {
    // Parent and current folder, names with a separator, the empty name and an absolute path: none
    // of them is a single folder name.
    for (const std::string space_id : {"..", ".", "a/b", "../escape", "", "/tmp"}) {
        test_support::RecordingReplyChannel fresh;
        // The working folder is one that does not exist yet, so a refusal that came too late would
        // show as a new env folder; a script run in ".." would leave its file in the parent, which
        // is checked as well.
        ExecuteCommand command(fresh, request("x.sh", "touch ran\n", space_id), "/q", "c", working.path() / "env");
        command.execute();
        const auto replies = fresh.summaries();
        ASSERT_EQ(replies.size(), 1U) << space_id;
        EXPECT_TRUE(replies[0].starts_with("error: Invalid space_id")) << replies[0];
    }
    EXPECT_FALSE(fs::exists(working / "env"));
    EXPECT_FALSE(fs::exists(working / "ran"));
}

TEST_F(ExecuteCommandTest, ASpaceFolderThatCannotBeCreatedIsReported) {
    // A regular file takes the name of the default space, so the folder cannot be made. The
    // wording of the error is left open and only its prefix is compared.
    test_support::write_file(working / "space-1", "a file where the folder should be");
    const auto replies = run("x.sh", "echo hi\n");
    ASSERT_EQ(replies.size(), 1U);
    EXPECT_TRUE(replies[0].starts_with("error: ")) << replies[0];
}

TEST_F(ExecuteCommandTest, SendsAnEmptyProgressResultForEverySliceTheScriptRuns) {
    // With slices of 400 ms, a script that sleeps 1 s passes the ends of two, at 400 and 800 ms,
    // before it prints; the third would end at 1200 ms.
    const auto replies = run("slow.sh", "sleep 1\necho done\n", "space-1", 400ms);
    EXPECT_EQ(replies, (Summaries{"progress", "progress", "progress: done\n", "result"}));
}

// The channel's stop ends a running script with every process it started, asked first and killed when it
// does not listen, and the procedure ends with it: the agent's stop does not wait for a script.
TEST_F(ExecuteCommandTest, TheChannelsStopEndsTheScriptAndItsChildren) {
    // The first round's script ends when asked; the second ignores TERM, as does the sleep that
    // inherits this, and has to be killed.
    for (const std::string& first_line : {std::string(), std::string("trap '' TERM\n")}) {
        SCOPED_TRACE(first_line);
        test_support::RecordingReplyChannel stopping;
        ExecuteCommand command(stopping, request("long.sh", first_line + "sleep 300 &\necho started\nwait\n"), "/q",
                               "c", working.path());
        std::thread running([&] { command.execute(); });
        // Kept in a variable and checked after the join: an ASSERT here would return with the
        // thread still joinable, and its destructor would terminate the whole test program.
        const bool started =
            test_support::wait_until([&] { return stopping.summaries() == Summaries{"progress: started\n"}; }, 20s);
        const auto stop_asked = std::chrono::steady_clock::now();
        stopping.request_stop();
        running.join();
        EXPECT_TRUE(started);
        EXPECT_LT(std::chrono::steady_clock::now() - stop_asked, 2s);
        const Summaries replies = stopping.summaries();
        ASSERT_EQ(replies.size(), 2U);
        // Only the minus sign is compared, because the signal that ends the script can differ
        // between the two rounds.
        EXPECT_TRUE(replies[1].starts_with("error: Command exited with status -")) << replies[1];
        EXPECT_TRUE(fs::is_empty(scripts.path()));
    }
}

TEST_F(ExecuteCommandTest, AMissingArgumentFailsBeforeAnythingRuns) {
    ExecuteCommand command(channel,
                           Value(Map{{"request_id", 1}, {"arguments", Map{{"filename", "x.sh"}, {"space_id", "s"}}}}),
                           "/q", "c", working.path());
    try {
        command.execute();
        // Reached only if execute() returns normally, which would mean that the missing argument
        // went unnoticed.
        ADD_FAILURE();
    } catch (const MissingArgument& e) {
        EXPECT_STREQ(e.what(), "'contents'");
    }
    // The failure reaches the caller as an exception alone; the procedure itself sends no reply
    // for it.
    EXPECT_TRUE(channel.summaries().empty());
}

}  // namespace
