// The agent executable as a user runs it, with the settings file that the sandbox hands out: through the
// sandbox's front door to the real broker and identity server, with the stand-in engine.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <regex>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "sandbox_fixture.hpp"
#include "support/stomp_peer/bin_json.hpp"
#include "support/stomp_peer/stomp_peer.hpp"

namespace {

namespace fs = std::filesystem;
using namespace e2e;
using test_support::bin;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

// The initialiser runs before main, so the sandbox is registered before any test starts.
// GoogleTest takes ownership of the object and deletes it, so nothing here may free it.
[[maybe_unused]] const auto* const sandbox = ::testing::AddGlobalTestEnvironment(new Sandbox());

// Every `at` throws when its field is missing, so a reply without error details ends the test with
// an exception and is not compared as empty text.
std::string instance_of(const nlohmann::json& reply) {
    return reply.at("error_details").at("instance").get<std::string>();
}

// The body runs on two threads at once, one for each transport, so the scratch folder, agent and
// driver are all local to it. A failed ASSERT leaves only the lambda of its own transport; the
// other goes on.
TEST(RunAgentWithSandbox, RunsTheEngineRelaysItsOutputAndStopsItWithEveryTransport) {
    for_each_transport([](Transport transport) {
        TempDir scratch("zat-e2e-engine");
        write_file(scratch / "engine-output.txt",
                   "level=INFO msg=\"Engine started, listening for drive commands\"\n"
                   "level=WARN msg=\"No licence server configured\"\n");
        Agent agent(Sandbox::new_agent(transport, scratch.path()), "TRACE",
                    {"--print", (scratch / "engine-output.txt").string(), "--sleep", "-1"});
        ASSERT_TRUE(agent.wait_for_log("Waiting for instructions from ZAT server")) << agent.logs();
        Driver driver(agent.id(), transport);

        const auto started = driver.call("start_qte");
        EXPECT_EQ(started.back().at("message_type"), "RESULT") << started.back();
        ASSERT_TRUE(agent.wait_for_log("listening for drive commands", 30s)) << agent.logs();
        // The engine's own line reads `level=WARN msg="No licence ..."`, which does not contain
        // this fragment. The check passes only when the agent has parsed the line and logged it
        // again under its own level name.
        EXPECT_TRUE(agent.wait_for_log("WARNING No licence server configured", 5s)) << agent.logs();
        // Taken while the first engine runs. The record keeps PIDs after their processes end, so
        // this list serves below both to check the stop and to recognise the second launch.
        const auto engine = agent.engine_pids();
        ASSERT_FALSE(engine.empty()) << "the engine did not start\n" << agent.logs();

        const auto stopped = driver.call("stop_qte");
        EXPECT_EQ(stopped.back().at("message_type"), "RESULT") << stopped.back();
        // Checked straight after the final reply, without waiting: stop_qte may answer RESULT only
        // once the processes are gone.
        for (const pid_t pid : engine) EXPECT_FALSE(alive(pid)) << "engine process " << pid << " outlived stop_qte";

        // An engine running at the interrupt is stopped with the agent.
        EXPECT_EQ(driver.call("start_qte").back().at("message_type"), "RESULT");
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        // The second engine adds its PIDs to the same record. If the first left two, the loop
        // waits until there are at least three, so that the interrupt does not arrive before the
        // new engine has recorded itself.
        while (agent.engine_pids().size() <= engine.size() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(100ms);
        }
        // Read before the signal; it holds the PIDs of the stopped engine too, which simply stay
        // dead.
        const auto both_engines = agent.engine_pids();
        agent.signal(SIGINT);
        // Status 0 shows that the agent handled SIGINT and ended itself; a process ended by a
        // signal would give -1.
        EXPECT_EQ(agent.wait_for_exit(), 0) << agent.logs();
        for (const pid_t pid : both_engines)
            EXPECT_FALSE(alive(pid)) << "engine process " << pid << " outlived the agent";

        // Joins the console with the log files, so the searches for secrets below cover both
        // places.
        const std::string logs = agent.logs();
        EXPECT_NE(logs.find("Stopping"), std::string::npos);
        EXPECT_NE(logs.find("Executing command stop_qte"), std::string::npos);
        EXPECT_FALSE(fs::exists(agent.error_log()));
        // Nothing secret at the most detailed level: no client secret, no token (a JWT starts "eyJ").
        const std::string secret = Sandbox::state().at("agent_client").at("client_secret").get<std::string>();
        EXPECT_EQ(logs.find(secret), std::string::npos) << "the client secret was logged";
        EXPECT_FALSE(std::regex_search(logs, std::regex("eyJ[A-Za-z0-9_-]{10,}"))) << "an access token was logged";
    });
}

// No engine is started here, so stop_qte has no process to wait for and the time measured is that
// of the round trip.
TEST(RunAgentWithSandbox, AnswersRequestsOneAfterAnotherWithoutNetworkStalls) {
    for_each_transport([](Transport transport) {
        TempDir scratch("zat-e2e-latency");
        Agent agent(Sandbox::new_agent(transport, scratch.path()));
        ASSERT_TRUE(agent.wait_for_log("Waiting for instructions from ZAT server")) << agent.logs();
        Driver driver(agent.id(), transport);
        // One request before the measuring starts keeps the first-use cost of the driver session
        // out of the samples.
        driver.call("stop_qte");
        // Each reply is written as small frames back to back; a socket that holds them for the peer's
        // delayed acknowledgement takes at least 40 ms for every request, so even the fastest round trip
        // shows it, while a busy machine only slows some of them.
        std::vector<double> milliseconds;
        for (int i = 0; i < 21; ++i) {
            const auto start = std::chrono::steady_clock::now();
            EXPECT_EQ(driver.call("stop_qte").back().at("message_type"), "RESULT");
            milliseconds.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        }
        // The limit lies between a prompt reply and the 40 ms stall. Samples of 3, 55 and 120 ms
        // pass, since the minimum is 3; with the stall in every request the minimum is 40 or more
        // and fails.
        EXPECT_LT(*std::min_element(milliseconds.begin(), milliseconds.end()), 30.0) << "fastest round trip";
    });
}

TEST(RunAgentWithSandbox, ReportsAFatalEngineExitToTheServer) {
    TempDir scratch("zat-e2e-fatal");
    Agent agent(Sandbox::new_agent(Transport::ws, scratch.path()), "INFO", {"--exit", "10"});
    ASSERT_TRUE(agent.wait_for_log("Waiting for instructions from ZAT server")) << agent.logs();
    Driver driver(agent.id(), Transport::ws);
    // The start itself is answered with RESULT although this engine is told to exit with code 10;
    // the failure reaches the server separately, as the report awaited below.
    EXPECT_EQ(driver.call("start_qte").back().at("message_type"), "RESULT");

    nlohmann::json reports;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    // The condition fetches and stores the reports in one step, so the last answer is still at
    // hand after the loop. At the deadline it is an empty list, and the size check below fails
    // with the agent's log.
    while ((reports = Sandbox::agent_errors(agent.id())).empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(200ms);
    }
    // ASSERT, because `reports[0]` is read next. Exactly one is expected: a second report for the
    // same exit would fail too.
    ASSERT_EQ(reports.size(), 1u) << reports << "\n" << agent.logs();
    EXPECT_EQ(reports[0].at("last_error"), "QTE exit code 10: No valid licence is available for Lumora Functional");
    EXPECT_EQ(reports[0].at("client_id"), Sandbox::state().at("agent_client").at("client_id"));
    // A fatal exit ends supervision: the engine is not launched again.
    std::this_thread::sleep_for(1s);
    const auto pids = agent.engine_pids();
    // Every launched process leaves its PID in the record, so a relaunch during the pause would
    // make two distinct values; the set ignores a PID recorded twice.
    EXPECT_EQ(std::set<pid_t>(pids.begin(), pids.end()).size(), 1u) << agent.logs();
}

TEST(RunAgentWithSandbox, AnswersBadRequestsWithErrorRepliesAndTouchesNothing) {
    TempDir scratch("zat-e2e-bad");
    Agent agent(Sandbox::new_agent(Transport::ws, scratch.path()));
    ASSERT_TRUE(agent.wait_for_log("Waiting for instructions from ZAT server")) << agent.logs();
    Driver driver(agent.id(), Transport::ws);

    // Run by mistake, this script would leave a file called `escaped` in its working folder, which
    // the checks at the end look for.
    const nlohmann::json script = bin("touch escaped\n");
    struct Case {
        std::string procedure;
        nlohmann::json arguments;
        // Only a fragment: it is searched for inside the reply's `instance` text, so the wording
        // around it may change.
        std::string error;
    };
    // Three kinds of bad request: a procedure that does not exist, a required argument left out,
    // and a space_id that is a path instead of a plain folder name. Null arguments make the driver
    // send the request without an `arguments` key.
    const std::vector<Case> cases = {
        {"restart_qte", nullptr, "Unknown procedure restart_qte"},
        {"execute_command", {{"space_id", "s"}, {"contents", script}}, "'filename'"},
        {"execute_command", {{"filename", "a.sh"}, {"space_id", "s"}}, "'contents'"},
        {"sync_suites", {{"space_id", "s"}}, "'suite_type'"},
        {"execute_command", {{"filename", "a.sh"}, {"space_id", ".."}, {"contents", script}}, "Invalid space_id '..'"},
        {"execute_command",
         {{"filename", "a.sh"}, {"space_id", "../../outside"}, {"contents", script}},
         "Invalid space_id '../../outside'"},
        {"sync_suites",
         {{"suite_type", "GIT"},
          {"space_id", "a/b"},
          {"git_details",
           {{"url", "file:///nowhere/escaped.git"},
            {"commit", "main"},
            {"depth", 1},
            {"password", nullptr},
            {"suite_paths", nlohmann::json::array()}}}},
         "Invalid space_id 'a/b'"},
        {"sync_suites", {{"suite_type", "ZEV"}, {"space_id", "/tmp"}, {"version_id", "0"}}, "Invalid space_id '/tmp'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.procedure + " " + c.arguments.dump());
        const auto replies = driver.call(c.procedure, c.arguments);
        // ASSERT, since the lines below read `error_details`, and `at` would throw on a reply that
        // lacks it.
        ASSERT_EQ(replies.back().at("message_type"), "ERROR") << replies.back();
        EXPECT_EQ(replies.back().at("error_details").at("title"), c.procedure);
        EXPECT_NE(instance_of(replies.back()).find(c.error), std::string::npos) << replies.back();
    }
    EXPECT_FALSE(fs::exists(agent.dir() / "escaped"));
    // Space folders are made under `suites/sandbox`, so a space_id of `..` would resolve to
    // `suites` itself, and the script would leave its file there.
    EXPECT_FALSE(fs::exists(agent.dir() / "suites" / "escaped"));
    // The agent goes on answering.
    EXPECT_EQ(driver.call("stop_qte").back().at("message_type"), "RESULT");
}

TEST(RunAgentWithSandbox, ExitsWithZeroWhenItsQueueIsReportedGone) {
    test_support::ScriptedPeer peer({"--on-subscribe", "not_found"});
    TempDir dir("zat-e2e-gone");
    // A settings file of the sandbox, with the server address moved to the scripted peer.
    const AgentSettings sandbox_settings = Sandbox::new_agent(Transport::ws, dir.path());
    std::string settings = read_file(sandbox_settings.file);
    const std::string host_url = Sandbox::state().at("front_door").at("http_url").get<std::string>();
    const std::string peer_url = fmt::format("http://127.0.0.1:{}", peer.port());
    for (auto at = settings.find(host_url); at != std::string::npos; at = settings.find(host_url, at)) {
        settings.replace(at, host_url.size(), peer_url);
    }
    write_file(dir / "agent.ini", settings);

    Agent agent({sandbox_settings.agent_id, dir / "agent.ini"});
    // The agent has to end by itself here: no signal is sent, and being killed after the timeout
    // would not count as 0.
    EXPECT_EQ(agent.wait_for_exit(), 0) << agent.logs();
    const std::string logs = agent.logs();
    EXPECT_NE(logs.find("The agent queue no longer exists on the server"), std::string::npos) << logs;
    // A queue that is gone counts as an orderly end, so no error log is written, unlike after the
    // failed start in the next test.
    EXPECT_FALSE(fs::exists(agent.error_log()));
}

// A certificate the agent cannot verify before it ever connected is a setting to mend, not an outage: the agent
// ends at start-up, naming the address and the failure.
TEST(RunAgentWithSandbox, EndsWithStatusTwoWhenItCannotVerifyTheServerBeforeItEverConnected) {
    TempDir dir("zat-e2e-untrusted");
    const AgentSettings sandbox_settings = Sandbox::new_agent(Transport::wss, dir.path());
    std::string settings = read_file(sandbox_settings.file);
    // Without the sandbox's CA the agent trusts only the system's, which never signed the sandbox's certificate.
    settings = std::regex_replace(settings, std::regex("\ncertificate = [^\n]*"), "");
    // Goes to a new name; the file that new_agent wrote keeps its certificate line.
    write_file(dir / "agent.ini", settings);

    Agent agent({sandbox_settings.agent_id, dir / "agent.ini"});
    // Status 2 sets this failure apart from the orderly endings above, which give 0.
    EXPECT_EQ(agent.wait_for_exit(), 2) << agent.logs();
    const std::string logs = agent.logs();
    // The fragment stops before the port, which is not fixed in this test.
    EXPECT_NE(logs.find("ERROR Exception: Could not open wss://127.0.0.1:"), std::string::npos) << logs;
    EXPECT_NE(logs.find("certificate verify failed"), std::string::npos) << logs;
    EXPECT_TRUE(fs::exists(agent.error_log()));
}

}  // namespace
