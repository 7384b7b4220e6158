
/*
 * Runs VarekEngineRunner against a fake engine executable and checks how it launches, relaunches,
 * stops and reports that engine. The fake engine writes role and pid lines to a record file in a
 * temporary directory; the tests poll that file, the captured log and the PUTs received by a local
 * server. The fixture owns the event loop and the thread that runs it, while start and stop are
 * mostly called from the test's own thread. One ZatServer lives for the whole program, so its PUTs
 * pile up across tests and are counted from a value read beforehand.
 */
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "lumora/iam/auth/auth_config.hpp"
#include "lumora/iam/auth/token/token_manager.hpp"
#include "lumora/run_agent/endpoint/client.hpp"
#include "lumora/run_agent/engine/varek_engine_runner.hpp"
#include "platform/process/process_tree.hpp"
#include "support/common/log_capture.hpp"
#include "support/common/temp_dir.hpp"
#include "support/common/wait_until.hpp"
#include "support/http_server/local_http_server.hpp"

namespace lumora::run_agent {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using platform::process::Pid;
using test_support::wait_until;

// Issued by the token endpoint and expected back as "Bearer " plus this text, which proves that
// the report used the fetched token.
constexpr const char* ACCESS_TOKEN = "engine-test-access-token";

// The server side of the agent-error report: a token endpoint for the client-credentials grant and the
// agent-error resource, recording every PUT.
class ZatServer {
public:
    struct Put {
        std::string path;
        std::string authorization;
        nlohmann::json body;
    };

    ZatServer() {
        http_.server().Post("/realms/zat/protocol/openid-connect/token", [](const auto&, httplib::Response& res) {
            res.set_content(
                nlohmann::json{{"access_token", ACCESS_TOKEN}, {"expires_in", 300}, {"token_type", "Bearer"}}.dump(),
                "application/json");
        });
        // Handlers run on the server's threads while a test polls puts(), hence the lock around
        // the shared vector.
        http_.server().Put(R"(/ai/agents/[^/]+/error)", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            puts_.push_back({req.path, req.get_header_value("Authorization"), nlohmann::json::parse(req.body)});
            res.set_content("{}", "application/json");
        });
    }

    std::string url() const { return http_.url(); }
    // Hands out a copy made under the lock, so a caller can index or compare it while further PUTs
    // arrive.
    std::vector<Put> puts() const {
        std::lock_guard lock(mutex_);
        return puts_;
    }

private:
    test_support::LocalHttpServer http_;
    mutable std::mutex mutex_;
    std::vector<Put> puts_;
};

// Null until SetUp has run and again after TearDown, so it may be used inside tests but not during
// static initialisation.
ZatServer* zat_server = nullptr;

class ZatServerEnvironment : public ::testing::Environment {
public:
    void SetUp() override { zat_server = new ZatServer(); }
    void TearDown() override {
        delete zat_server;
        zat_server = nullptr;
    }
};
// The initialiser registers the environment before main starts the tests. GoogleTest takes
// ownership of the object, so nothing here deletes it.
const auto* const zat_environment = ::testing::AddGlobalTestEnvironment(new ZatServerEnvironment);

// Takes both the token and the resource from the same base address, so one ZatServer answers the
// whole exchange. The token manager is moved into the client.
std::shared_ptr<Client> make_client(const std::string& url) {
    iam::TokenManagerArgs args;
    args.config = iam::AuthConfig::from_token_url(url + "/realms/zat/protocol/openid-connect/token");
    auto tokens = iam::TokenManager::client_credentials_grant("zat-agent", "engine-test-client-secret", "zat",
                                                              std::nullopt, std::move(args));
    return std::make_shared<Client>(url, std::move(tokens));
}

// "LEVEL message" of each captured record (the time stamp cut off).
std::vector<std::string> level_and_message(const test_support::LogCapture& log) {
    std::vector<std::string> out;
    // Taken by value because the line end is trimmed in place.
    for (std::string record : log.records()) {
        while (!record.empty() && (record.back() == '\n' || record.back() == '\r')) record.pop_back();
        // The first 24 characters are the time stamp and its separator. A record of 24 characters
        // or fewer is kept whole, since there is nothing to cut.
        out.push_back(record.size() > 24 ? record.substr(24) : record);
    }
    return out;
}

class EngineRunnerTest : public ::testing::Test {
protected:
    // The work guard keeps run() from returning while no runner has work queued. It is built from
    // loop_, which must therefore be declared before it.
    EngineRunnerTest() : log_({"run_agent"}), work_(loop_.get_executor()) {
        loop_thread_ = std::thread([this] { loop_.run(); });
    }

    // Every runner outlives the event loop's run, which ends once their loops have seen their engines end.
    ~EngineRunnerTest() override {
        // The order matters: stopping the runners first keeps them from relaunching an engine that
        // the SIGKILL below ends. Only then is the guard released, which lets run() return once
        // the remaining work is done, so that join() can finish.
        for (auto& runner : runners_) runner->stop();
        for (const auto& [role, pid] : recorded()) ::kill(pid, SIGKILL);  // whatever a case left behind
        work_.reset();
        loop_thread_.join();
    }

    // Builds a runner that the fixture owns. The reference stays valid when a later call grows
    // runners_, because the vector holds pointers and the runners themselves do not move.
    VarekEngineRunner& make_runner(std::vector<std::string> engine_options, ExitCodeTable exit_codes = {}) {
        engine_options.insert(engine_options.begin(), {"--record", record_file().string()});
        // Needs ZAT_BINARY_DIR in the environment, naming the build directory that holds the fake
        // engine.
        const fs::path engine = fs::path(std::getenv("ZAT_BINARY_DIR")) / "tests/support/fake_engine/fake_engine";
        return *runners_.emplace_back(std::make_unique<VarekEngineRunner>(
            engine, 4711, zat_server->url(), "Lab", (dir_.path() / "suites").string(),
            (dir_.path() / "env.ini").string(), "42", false, "INFO", std::move(engine_options), std::move(exit_codes),
            loop_, make_client(zat_server->url())));
    }

    fs::path record_file() const { return dir_.path() / "record"; }

    // The "<role> <pid>" lines the fake engine wrote, in order.
    std::vector<std::pair<std::string, Pid>> recorded() const {
        // A record file that does not exist yet gives an empty list, so polling may begin before
        // the engine has written anything.
        std::vector<std::pair<std::string, Pid>> lines;
        std::ifstream in(record_file());
        std::string role;
        Pid pid;
        while (in >> role >> pid) lines.emplace_back(role, pid);
        return lines;
    }

    // Reads the file anew on each call, which is what lets wait_until see progress.
    std::size_t count(const std::string& role) const {
        const auto lines = recorded();
        return std::count_if(lines.begin(), lines.end(), [&](const auto& line) { return line.first == role; });
    }

    // Each "start" line empties the list, so only the pids after the last one remain; "ready"
    // lines are skipped as they mark a state. For example, start 5, ready 5, start 8, ready 8
    // gives {8}.
    std::vector<Pid> pids_of_last_run() const {
        std::vector<Pid> pids;
        for (const auto& [role, pid] : recorded()) {
            if (role == "start") pids.clear();
            if (role != "ready") pids.push_back(pid);
        }
        return pids;
    }

    // Compares whole records, level included, so a message logged at another level or with extra
    // text does not count.
    bool logged(const std::string& level_and_text) const {
        const auto records = level_and_message(log_);
        return std::find(records.begin(), records.end(), level_and_text) != records.end();
    }

    test_support::TempDir dir_;
    test_support::LogCapture log_;
    boost::asio::io_context loop_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    std::thread loop_thread_;
    // Declared last and so destroyed first, while the loop the runners refer to still exists.
    std::vector<std::unique_ptr<VarekEngineRunner>> runners_;
};

// Neither 0 nor 3 is in the exit code table, which lists 7 alone, so both lead to a relaunch. They
// differ only in the level of the exit line: INFO for 0, ERROR for 3.
TEST_F(EngineRunnerTest, RelaunchesAtOnceAfterEveryNonFatalExit) {
    const std::pair<const char*, const char*> cases[] = {{"0", "INFO QTE exited with status code 0"},
                                                         {"3", "ERROR QTE exited with status code 3"}};
    for (const auto& [code, exit_line] : cases) {
        // Without this the second case would count the starts of the first.
        fs::remove(record_file());
        auto& runner = make_runner({"--exit", code}, {{7, "fatal"}});
        runner.start();
        // Three starts mean two relaunches; a pause of more than a second and a half before each
        // would miss the limit.
        EXPECT_TRUE(wait_until([&] { return count("start") >= 3; }, 3s)) << code;
        EXPECT_TRUE(runner.is_running());
        runner.stop();
        EXPECT_FALSE(runner.is_running());
        EXPECT_TRUE(logged(exit_line)) << code;
        EXPECT_TRUE(logged("INFO Starting QTE: " + platform::process::join_command_line(runner.get_args())));
    }
}

TEST_F(EngineRunnerTest, StopEndsSupervisionAndLogsTheExitAtInfo) {
    auto& runner = make_runner({"--sleep", "-1", "--exit", "3"});
    runner.start();
    ASSERT_TRUE(wait_until([&] { return count("ready") == 1; }, 5s));
    runner.stop();
    // The engine was told to exit with 3, but SIGTERM, signal 15, ends it first. Death by a signal
    // is shown as the negative signal number, and INFO marks it as expected.
    EXPECT_TRUE(wait_until([&] { return logged("INFO QTE exited with status code -15"); }, 5s));
    // Leaves time for a wrong relaunch to show up in the record before the starts are counted.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(count("start"), 1u);
    EXPECT_FALSE(runner.is_running());
}

// A start_qte right after a stop_qte: the exit the stop caused is still expected, and the engine runs again.
TEST_F(EngineRunnerTest, StartRightAfterStopRelaunchesAndLogsTheStoppedExitAtInfo) {
    auto& runner = make_runner({"--sleep", "-1", "--exit", "3"});
    runner.start();
    ASSERT_TRUE(wait_until([&] { return count("ready") == 1; }, 5s));
    // Both on the loop's thread, so that the loop cannot see the exit between them.
    boost::asio::post(loop_, [&] {
        runner.stop();
        runner.start();
    });
    // The record file is kept across the restart, so the second engine brings the count to 2.
    EXPECT_TRUE(wait_until([&] { return count("ready") == 2; }, 10s));
    EXPECT_TRUE(logged("INFO QTE exited with status code -15"));
    EXPECT_FALSE(logged("ERROR QTE exited with status code -15"));
}

TEST_F(EngineRunnerTest, StartOnTheLoopThreadItself) {
    auto& runner = make_runner({"--sleep", "-1"});
    // The loop has a single thread, and it is busy with this call. A start() that waited for other
    // work on the loop would never return.
    boost::asio::post(loop_, [&] { runner.start(); });
    EXPECT_TRUE(wait_until([&] { return count("ready") == 1; }, 5s));
}

TEST_F(EngineRunnerTest, StopBeforeStartOnlyLogs) {
    auto& runner = make_runner({});
    runner.stop();
    EXPECT_FALSE(runner.is_running());
    // With no engine to signal, this DEBUG line is the last thing that stop() leaves in the log.
    EXPECT_EQ(level_and_message(log_).back(), "DEBUG Terminating varek engine runner");
}

TEST_F(EngineRunnerTest, FatalExitIsReportedOnceAndNotRelaunched) {
    // Earlier tests may have left PUTs on the shared server, so the test waits for one more than
    // this number instead of for 1.
    const auto puts_before = zat_server->puts().size();
    auto& runner = make_runner({"--exit", "7"}, {{7, "No licence"}});
    runner.start();
    ASSERT_TRUE(wait_until([&] { return zat_server->puts().size() == puts_before + 1; }, 10s));
    // Time for a wrong relaunch to appear, as the report can arrive before one would.
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(count("start"), 1u);
    const auto put = zat_server->puts().back();
    EXPECT_EQ(put.path, "/ai/agents/42/error");
    EXPECT_EQ(put.authorization, std::string("Bearer ") + ACCESS_TOKEN);
    // The text joins the exit code with its entry in the table: 7 and "No licence".
    EXPECT_EQ(put.body, (nlohmann::json{{"last_error", "QTE exit code 7: No licence"}}));
    EXPECT_TRUE(logged("ERROR QTE exited with status code 7"));
    // A fatal exit ends the relaunching, yet the runner counts as running until stop() is called.
    EXPECT_TRUE(runner.is_running());

    // The ended engine is no longer signalled; a new start begins a new loop.
    const auto records = level_and_message(log_).size();
    runner.stop();
    // Exactly one record is added, with no warning about a group that failed to exit.
    EXPECT_EQ(level_and_message(log_).size(), records + 1);
    runner.start();
    EXPECT_TRUE(wait_until([&] { return zat_server->puts().size() == puts_before + 2; }, 10s));
    EXPECT_EQ(count("start"), 2u);
}

TEST_F(EngineRunnerTest, StopKillsATreeThatIgnoresSigterm) {
    // Also when only the descendants ignore it: the engine's own quick exit must not let them escape.
    const std::pair<const char*, std::size_t> cases[] = {{"--ignore-term", 5}, {"--descendants-ignore-term", 4}};
    for (const auto& [option, alive_after_term] : cases) {
        fs::remove(record_file());
        auto& runner = make_runner({"--children", "2", option, "--sleep", "-1"});
        runner.start();
        ASSERT_TRUE(wait_until([&] { return count("ready") == 1; }, 5s)) << option;
        // Read before stop(), while the whole tree is still running.
        const auto pids = pids_of_last_run();
        ASSERT_EQ(pids.size(), 5u);
        platform::process::ExitWatch tree(pids);

        const auto begin = std::chrono::steady_clock::now();
        runner.stop();
        // stop() blocks its caller for the full five seconds of grace; the bound lies 100 ms lower
        // to allow for timer tolerance.
        EXPECT_GE(std::chrono::steady_clock::now() - begin, 4900ms);
        EXPECT_EQ(tree.wait_all(2s), 0u) << option;
        // The group is named by the engine's own pid, the first one recorded after "start".
        EXPECT_TRUE(
            logged(fmt::format("WARNING QTE process group {} did not fully exit within 5s of SIGTERM "
                               "({} process(es) still alive)",
                               pids.front(), alive_after_term)))
            << option;
    }
}

// The detached process lives for 60 seconds outside the engine's group. stop() therefore waits the
// full five seconds and reports one process alive, but the signals to the group do not reach it.
TEST_F(EngineRunnerTest, DescendantInAnotherGroupIsWaitedForButNotSignalled) {
    auto& runner = make_runner({"--detached", "60", "--sleep", "-1"});
    runner.start();
    ASSERT_TRUE(wait_until([&] { return count("ready") == 1; }, 5s));
    const auto lines = recorded();
    const Pid engine = lines.front().second;
    const Pid detached =
        std::find_if(lines.begin(), lines.end(), [](auto& l) { return l.first == "detached"; })->second;

    runner.stop();
    EXPECT_TRUE(logged(fmt::format(
        "WARNING QTE process group {} did not fully exit within 5s of SIGTERM (1 process(es) still alive)", engine)));
    platform::process::ExitWatch survivor({detached});
    // Still alive after stop(). The fixture's destructor kills it later, as its pid is in the
    // record.
    EXPECT_EQ(survivor.alive(), 1u);
    platform::process::ExitWatch stopped({engine});
    EXPECT_EQ(stopped.wait_all(2s), 0u);
}

TEST_F(EngineRunnerTest, ReadingEndsSoonAfterExitWhileADescendantHoldsThePipe) {
    auto& runner = make_runner({"--hold-pipe", "20"});
    runner.start();
    // A descendant keeps the output pipe open for 20 seconds. A second start within 3 shows that
    // the runner does not wait for the end of the pipe before relaunching.
    ASSERT_TRUE(wait_until([&] { return count("start") >= 2; }, 3s));
    EXPECT_TRUE(logged("INFO QTE exited with status code 0"));
}

TEST_F(EngineRunnerTest, OutputLinesAreLoggedAtTheirLevels) {
    // Longer than the 65536 bytes one record holds, so it is split into 65536 and 4464 bytes.
    const std::string long_line(70000, 'x');
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before the engine reads it.
    std::ofstream(dir_.path() / "output", std::ios::binary)
        << ("plain before any level\n"
            "time=1 level=warning msg=\"Disk low\" Sub Component=Storage\n"
            "unstructured after a warning %s {} {0}\n"
            "\n"
            "bad \xFF byte\r\n"
            "level=trace msg=\"trace keeps the level\"\n"
            "level=error msg=\"failed\"\n" +
            long_line + "\n" + "last line without a line feed");
    // Exit code 7 is fatal here, so the output is printed once and no relaunch mixes a second copy
    // into the log.
    auto& runner = make_runner({"--print", (dir_.path() / "output").string(), "--exit", "7"}, {{7, "done"}});
    runner.start();
    ASSERT_TRUE(wait_until([&] { return logged("ERROR QTE exited with status code 7"); }, 10s));

    // A line without a level takes that of the line before it, beginning at INFO; trace does not
    // change the level, so that line stays at WARNING. Format characters pass through untouched,
    // the invalid byte 0xFF becomes U+FFFD, and the unfinished last line is logged before the
    // exit.
    const std::vector<std::string> expected = {
        "INFO plain before any level",
        "WARNING Storage: Disk low",
        "WARNING unstructured after a warning %s {} {0}",
        "WARNING ",
        "WARNING bad \xEF\xBF\xBD byte",
        "WARNING trace keeps the level",
        "ERROR failed",
        "ERROR " + long_line.substr(0, 65536),
        "ERROR " + long_line.substr(65536),
        "ERROR last line without a line feed",
        "ERROR QTE exited with status code 7",
    };
    auto records = level_and_message(log_);
    // Skips the records written before the first output line, such as the one about the start.
    const auto first = std::find(records.begin(), records.end(), expected.front());
    ASSERT_NE(first, records.end());
    // The length is capped at what the log holds, so a short log fails the comparison instead of
    // being read past its end.
    EXPECT_EQ(std::vector<std::string>(first, first + std::min<std::ptrdiff_t>(records.end() - first, expected.size())),
              expected);
}

}  // namespace
}  // namespace lumora::run_agent
