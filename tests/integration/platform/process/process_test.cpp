
/*
 * Runs real shell children to check spawning, exit statuses, output reading, process groups and
 * asynchronous waiting. Most tests start a script through shell(), hand its output to a line
 * reader with take_output(), and then collect the exit status from the process. Scripts that leave
 * work in the background run in a new session, so the shell's pid also names the group and one
 * signal reaches them all. Their 30 second sleeps outlast the bounds of the waits, so an early end
 * has to come from a signal.
 */
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "platform/event_loop/co_spawn.hpp"
#include "platform/process/async_process.hpp"
#include "platform/process/line_reader.hpp"
#include "platform/process/posix/process_group.hpp"
#include "platform/process/process.hpp"
#include "platform/process/process_tree.hpp"
#include "support/common/temp_dir.hpp"

namespace platform::process {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;

// Replaces any args in the options, so callers set only things such as the environment, the folder
// or a new session.
Process shell(const std::string& script, SpawnOptions options = {}) {
    options.args = {"/bin/sh", "-c", script};
    return Process::spawn(options);
}

// Reads without a timeout until the first result that is not a line. The lines keep their newline.
std::vector<std::string> all_lines(Process& process) {
    LineReader reader(process.take_output());
    std::vector<std::string> lines;
    for (ReadResult r = reader.read_line(); r.status == ReadResult::Status::line; r = reader.read_line())
        lines.push_back(r.text);
    return lines;
}

TEST(Process, ExitStatusIsTheCodeOrMinusTheSignal) {
    // $$ is the shell's own pid, so the last two scripts kill themselves. A death by SIGTERM,
    // signal 15, is then reported as -15, which cannot be confused with an exit code.
    const std::pair<const char*, int> cases[] = {
        {"exit 0", 0}, {"exit 3", 3}, {"kill -TERM $$", -SIGTERM}, {"kill -KILL $$", -SIGKILL}};
    for (const auto& [script, status] : cases) {
        Process process = shell(script);
        EXPECT_EQ(process.wait(), status) << script;
        EXPECT_EQ(process.exit_status(), status);
    }
}

TEST(Process, MergesOutputAndAppliesEnvironmentAndFolder) {
    test_support::TempDir dir;
    // The given environment replaces the inherited one: HOME is not in it, so ${HOME-unset} prints
    // its fallback. Standard error has to arrive in the same stream, in the order written.
    Process process = shell("echo out; echo err >&2; echo \"$ONLY_VAR\"; pwd; echo \"${HOME-unset}\"",
                            {.env = Environment{{"ONLY_VAR", "value"}}, .working_folder = dir.path()});
    // pwd prints the resolved folder, so the expected path must be resolved too in case the
    // temporary folder lies behind a symbolic link.
    const std::vector<std::string> expected = {"out\n", "err\n", "value\n",
                                               std::filesystem::canonical(dir.path()).string() + "\n", "unset\n"};
    EXPECT_EQ(all_lines(process), expected);
    EXPECT_EQ(process.wait(), 0);
}

TEST(Process, FailureToStartNamesTheProgram) {
    try {
        // A program that cannot be executed must surface as an exception from spawn, not as an
        // exit status of the child.
        Process::spawn({.args = {"/nonexistent/qterun", "-x"}});
        FAIL() << "spawn succeeded";
    } catch (const ProcessError& e) {
        EXPECT_NE(std::string(e.what()).find("/nonexistent/qterun"), std::string::npos) << e.what();
    }
}

TEST(Process, BoundedWaitAndNewSession) {
    // exec turns the shell itself into the sleep, so the pid belongs to the process that receives
    // the signal and no other child is left behind.
    Process process = shell("exec sleep 30", {.new_session = true});
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(process.wait_for(200ms), std::nullopt);
    EXPECT_GE(std::chrono::steady_clock::now() - begin, 200ms);
    EXPECT_EQ(process.poll(), std::nullopt);
    // A session leader also leads its group, so pid, group and session ids are equal. This is what
    // allows the pid to be passed to signal_group().
    EXPECT_EQ(posix::process_group_of(process.pid()), process.pid());
    EXPECT_EQ(getsid(process.pid()), process.pid());
    EXPECT_TRUE(posix::signal_group(process.pid(), SIGTERM));
    EXPECT_EQ(process.wait_for(5s), -SIGTERM);
    // The successful wait has reaped the only member, so the group no longer exists. Before that,
    // the exited child would still have held its pid.
    EXPECT_FALSE(posix::signal_group(process.pid(), SIGTERM));
    EXPECT_EQ(posix::process_group_of(process.pid()), std::nullopt);
}

TEST(Process, DestroyingARunningProcessKillsItsGroup) {
    Pid grandchild = 0;
    {
        // The script prints the pid of its background sleep and then waits, so the shell is still
        // running when the scope ends and its destructor has to kill both.
        Process process = shell("sleep 30 & echo $!; wait", {.new_session = true});
        LineReader reader(process.take_output());
        grandchild = std::stoi(reader.read_line(5s).text);
    }
    // The sleep is a child of the shell, not of this test, so it cannot be waited for in the usual
    // way and is watched by pid.
    ExitWatch watch({grandchild});
    EXPECT_EQ(watch.wait_all(5s), 0u);
}

TEST(ProcessTree, DescendantsAndExitWatch) {
    // The script starts a sleep, a subshell and a second sleep inside the subshell, and prints
    // three pids. The first sleep's pid always comes first, but the other two may arrive in either
    // order, so the tree is searched rather than compared in sequence.
    Process process = shell("sleep 30 & echo $!; (sleep 30 & echo $!; wait) & echo $!; wait", {.new_session = true});
    LineReader reader(process.take_output());
    std::vector<Pid> started;
    while (started.size() < 3) {
        const ReadResult r = reader.read_line(5s);
        ASSERT_EQ(r.status, ReadResult::Status::line);
        started.push_back(std::stoi(r.text));
    }
    auto tree = descendants(process.pid());
    for (const Pid pid : started) EXPECT_NE(std::find(tree.begin(), tree.end(), pid), tree.end()) << pid;
    EXPECT_EQ(tree.size(), 3u);

    // descendants() leaves out the root, so adding the shell makes four watched processes.
    tree.push_back(process.pid());
    ExitWatch watch(tree);
    EXPECT_EQ(watch.wait_all(100ms), 4u);
    ::kill(started[0], SIGKILL);
    // The kill takes effect a little later, so this polls for up to 500 times 10 ms, or 5 s. The
    // first sleep has no children and the shell still waits for the subshell, so exactly three
    // remain.
    for (int i = 0; i < 500 && watch.alive() == 4u; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(watch.alive(), 3u);
    posix::signal_group(process.pid(), SIGKILL);
    // This runs before process.wait(), so a shell that has exited but is not yet reaped must
    // already count as gone.
    EXPECT_EQ(watch.wait_all(5s), 0u);
    process.wait();
}

TEST(LineReader, TimeoutLosesNothingAndLongLinesArriveInPieces) {
    // The pause falls in the middle of a line, longer than the first read's 100 ms, and the last
    // line has no newline.
    Process process = shell(
        "printf 'part'; sleep 0.5; printf 'ial\\n'; head -c 70000 /dev/zero | tr '\\0' x; "
        "printf '\\nlast'");
    LineReader reader(process.take_output(), 65536);
    EXPECT_EQ(reader.read_line(100ms).status, ReadResult::Status::timeout);
    // The bytes read before the timeout were kept, so the line comes back whole.
    EXPECT_EQ(reader.read_line(5s).text, "partial\n");
    EXPECT_EQ(reader.read_line(5s).text, std::string(65536, 'x'));
    // Of the 70000 characters the first piece took 65536, which leaves 4464 and the newline.
    EXPECT_EQ(reader.read_line(5s).text, std::string(70000 - 65536, 'x') + "\n");
    EXPECT_EQ(reader.read_line(5s).text, "last");
    EXPECT_EQ(reader.read_line(5s).status, ReadResult::Status::end);
    EXPECT_EQ(process.wait(), 0);
}

TEST(LineBuffer, CutsOverLongLinesBeforeAUtf8Sequence) {
    LineBuffer buffer(8);
    const std::string input = "abcdefg\xC3\xA9h\n";  // the two-byte sequence would straddle the limit
    // prepare() lends space to write into, and commit() then says how many bytes were really
    // filled.
    auto space = buffer.prepare(input.size());
    std::copy(input.begin(), input.end(), space.begin());
    buffer.commit(input.size());
    // The first byte of the sequence is the eighth and its second the ninth, so a cut at 8 would
    // halve it. The piece ends after 7 bytes instead and is marked split because its line goes on.
    const auto piece = buffer.take_line();
    EXPECT_EQ(piece->text, "abcdefg");
    EXPECT_TRUE(piece->split);
    const auto rest = buffer.take_line();
    EXPECT_EQ(rest->text, "\xC3\xA9h\n");
    EXPECT_FALSE(rest->split);
    EXPECT_EQ(buffer.take_line(), std::nullopt);
    EXPECT_TRUE(buffer.empty());
}

TEST(AsyncProcess, ReadsWithTimeoutAndWaitsForExitOnTheLoop) {
    asio::io_context loop;
    // The half second of silence exceeds the 200 ms read timeout, so at least one timeout is seen
    // between the two words. The second word has no newline and is delivered only when the output
    // ends.
    Process process = shell("echo one; sleep 0.5; printf two; sleep 0.3; exit 4");
    auto result = asio::co_spawn(
        loop,
        [&]() -> asio::awaitable<std::vector<std::string>> {
            AsyncLineReader reader(co_await asio::this_coro::executor, process.take_output());
            std::vector<std::string> seen;
            for (;;) {
                const ReadResult r = co_await reader.read_line(200ms);
                if (r.status == ReadResult::Status::end) break;
                seen.push_back(r.status == ReadResult::Status::timeout ? "<timeout>" : r.text);
            }
            seen.push_back(std::to_string(co_await async_wait_exit(process)));
            co_return seen;
        },
        asio::use_future);
    // Runs the coroutine on this thread until nothing is left to do, so the captured locals
    // outlive it and get() finds the result ready.
    loop.run();
    const auto seen = result.get();
    // The number of timeouts depends on scheduling, so only the least possible count is fixed and
    // the entries are checked from both ends.
    ASSERT_GE(seen.size(), 4u);
    EXPECT_EQ(seen.front(), "one\n");
    EXPECT_EQ(seen.back(), "4");
    EXPECT_EQ(seen[seen.size() - 2], "two");
    EXPECT_NE(std::find(seen.begin(), seen.end(), "<timeout>"), seen.end());
}

TEST(AsyncProcess, ExitWaitDoesNotNeedTheOutputToEnd) {
    asio::io_context loop;
    // The background sleep keeps the pipe open after the shell has gone.
    Process process = shell("(sleep 30 &) ; exit 2", {.new_session = true});
    // A wait that relied on the end of the output would last the sleep's 30 s, hence the 2 s bound
    // below.
    auto status = asio::co_spawn(loop, async_wait_exit(process), asio::use_future);
    const auto begin = std::chrono::steady_clock::now();
    loop.run();
    EXPECT_EQ(status.get(), 2);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 2s);
    // The shell is gone, but the sleep remains in its group, so the old pid still reaches it as a
    // group id.
    posix::signal_group(process.pid(), SIGKILL);
}

TEST(CommandLine, JoinedBySingleSpaces) {
    // An argument containing a space is not quoted, so the text cannot be split back into the same
    // arguments.
    EXPECT_EQ(join_command_line({"/bin/qte", "-a", "b c", ""}), "/bin/qte -a b c ");
    EXPECT_EQ(join_command_line({}), "");
}

}  // namespace
}  // namespace platform::process
