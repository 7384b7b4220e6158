// The procedures that do work in the space folders, requested through the real broker over ws and wss,
// and a connection that stays up while nothing happens.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <thread>

#include "sandbox_fixture.hpp"
#include "support/git/git_http_server.hpp"
#include "support/git/git_repository.hpp"
#include "support/stomp_peer/bin_json.hpp"

namespace {

namespace fs = std::filesystem;
using namespace e2e;
using test_support::bin;
using test_support::read_file;
using test_support::TempDir;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

// An agent connected over one transport, and the server's side speaking to it.
struct ConnectedAgent {
    // The comma expression makes the driver wait for the agent's log line before the id is read
    // and the driver is constructed, so no request goes out to an agent that is not yet listening.
    explicit ConnectedAgent(Transport transport)
        : agent(Sandbox::new_agent(transport, scratch.path())),
          driver((wait_until_ready(agent), agent.id()), transport) {}

    // Throws instead of asserting, because a fatal gtest assertion cannot be used in a
    // constructor; the exception fails the test and carries the agent's log. It is static, as it
    // runs before the object is complete.
    static void wait_until_ready(Agent& agent) {
        if (!agent.wait_for_log("Waiting for instructions from ZAT server")) {
            throw std::runtime_error("the agent did not connect:\n" + agent.logs());
        }
    }

    // The order of these members matters: the agent is given the scratch path and the driver needs
    // the running agent. Destruction runs the other way, so the folder goes last.
    TempDir scratch{"zat-e2e-procedures"};
    Agent agent;
    Driver driver;
};

std::string message_type(const nlohmann::json& reply) { return reply.at("message_type").get<std::string>(); }

TEST(Procedures, ExecuteCommandStreamsEachLineBeforeTheFinalResult) {
    for_each_transport([](Transport transport) {
        ConnectedAgent connected(transport);
        // The script covers four cases: a plain line, a line on stderr after a pause, a line
        // ending in CR LF, and a last line without an end. The blank line in the script itself
        // prints nothing.
        const std::string script = "echo first\nsleep 0.2\necho second >&2\n\nprintf 'third\\r\\nfourth'\n";
        const auto replies = connected.driver.call(
            "execute_command", {{"filename", "lines.sh"}, {"space_id", "scripts"}, {"contents", bin(script)}});

        // Each line is a reply of its own and keeps its line feed; "third\r\n" arrives as
        // "third\n", and "fourth" arrives although no line feed follows it.
        EXPECT_THAT(progress_outputs(replies), ElementsAre("first\n", "second\n", "third\n", "fourth"));
        ASSERT_EQ(message_type(replies.back()), "RESULT") << replies.back();
        // The final reply is told from the streamed ones by this flag.
        EXPECT_FALSE(replies.back().at("options").at("progress").get<bool>());
        // The script ran in the space folder and was removed after.
        EXPECT_TRUE(fs::is_directory(connected.agent.suites() / "scripts"));
        EXPECT_TRUE(fs::is_empty(connected.agent.suites() / "scripts"));
    });
}

// A stop (SIGTERM, as a service manager sends it) while a script runs ends the agent promptly with status 0,
// and the script with the process it left running, although both ignore the request to end.
TEST(Procedures, AStopWhileAScriptRunsEndsTheAgentAndTheScript) {
    ConnectedAgent connected(Transport::ws);
    const fs::path pid_file = connected.scratch.path() / "sleeper.pid";
    // An ignored signal stays ignored in child processes, so the sleep disregards SIGTERM as the
    // shell does. The pid is written before "started" is printed, so the file is complete once
    // that word is in the log. The wait keeps the script running, and 300 s is longer than the
    // time limits used below.
    const std::string script =
        "trap '' TERM\nsleep 300 &\necho $! > '" + pid_file.string() + "'\necho started\nwait\n";
    // The call blocks until a final reply or its time limit, so it gets a thread of its own. The
    // exception has to be caught inside, since one that leaves a thread function ends the whole
    // test process.
    std::thread server([&] {
        try {
            connected.driver.call("execute_command",
                                  {{"filename", "stubborn.sh"}, {"space_id", "scripts"}, {"contents", bin(script)}},
                                  10s);
        } catch (const std::exception&) {
            // No final reply comes: the agent stopped.
        }
    });
    // Kept in a variable and asserted after the join: a fatal assertion here would return with the
    // thread still joinable, which terminates the process.
    const bool started = connected.agent.wait_for_log("Output: \"started", 10s);
    // Stays 0 when the file is missing.
    pid_t sleeper = 0;
    std::ifstream(pid_file) >> sleeper;

    const auto asked = std::chrono::steady_clock::now();
    connected.agent.signal(SIGTERM);
    const int status = connected.agent.wait_for_exit(30s);
    // Measured before the join, so the time the driver's thread still needs does not count.
    const auto took = std::chrono::steady_clock::now() - asked;
    server.join();
    ASSERT_TRUE(started) << connected.agent.logs();
    EXPECT_EQ(status, 0) << connected.agent.logs();
    // Two seconds for the stop, and the sanitizers' leak check at exit on top.
    EXPECT_LT(took, 5s) << connected.agent.logs();
    // Without a real pid the next check would say nothing about the script's child.
    ASSERT_GT(sleeper, 0);
    EXPECT_FALSE(alive(sleeper)) << "the script's child outlived the agent";
    EXPECT_EQ(connected.agent.logs().find("did not end in time"), std::string::npos) << connected.agent.logs();
}

// Output printed before the failure still arrives as progress, and the final reply is an ERROR
// whose text contains the exit status 3.
TEST(Procedures, ExecuteCommandReportsAFailingScript) {
    ConnectedAgent connected(Transport::ws);
    const auto replies = connected.driver.call(
        "execute_command",
        {{"filename", "fail.sh"}, {"space_id", "scripts"}, {"contents", bin("echo before\nexit 3\n")}});
    EXPECT_THAT(progress_outputs(replies), ElementsAre("before\n"));
    ASSERT_EQ(message_type(replies.back()), "ERROR") << replies.back();
    EXPECT_NE(replies.back().at("error_details").at("instance").get<std::string>().find("3"), std::string::npos)
        << replies.back();
}

// The suite names its helper by the relative path "../Common.suite"; after the sync its SuiteInfo
// has to contain the helper's full path inside the clone.
TEST(Procedures, SyncSuitesFromAGitRepositoryPointsHelpersAtTheirNewPlace) {
    TempDir remote("zat-e2e-git");
    test_support::GitRepository repository(remote.path(), "suites");
    // One commit serves both the first and the repeated sync on each transport; each transport
    // gets a new agent.
    const std::string commit = repository.commit({
        {"Login.suite/SuiteInfo", "{helperSuitesInfo = ({filePath = \"../Common.suite\"; }); helpedSuitesInfo = (); }"},
        {"Login.suite/Scripts/log_in.script", "Click \"Log in\"\n"},
        {"Common.suite/SuiteInfo", "{helperSuitesInfo = (); helpedSuitesInfo = (); }"},
    });
    for_each_transport([&](Transport transport) {
        ConnectedAgent connected(transport);
        // A file URL needs no credentials, so the password is null.
        const nlohmann::json git = {{"url", repository.file_url()},
                                    {"commit", commit},
                                    {"depth", 1},
                                    {"password", nullptr},
                                    {"suite_paths", {"Login.suite", "Common.suite"}}};
        const auto replies =
            connected.driver.call("sync_suites", {{"suite_type", "GIT"}, {"space_id", "space"}, {"git_details", git}});
        ASSERT_EQ(message_type(replies.back()), "RESULT") << replies.back();

        // The clone lies in the folder of the space, under the repository's name, "suites".
        const fs::path clone = connected.agent.suites() / "space" / "suites";
        EXPECT_EQ(read_file(clone / "Login.suite/Scripts/log_in.script"), "Click \"Log in\"\n");
        EXPECT_NE(read_file(clone / "Login.suite/SuiteInfo").find((clone / "Common.suite").string()), std::string::npos)
            << read_file(clone / "Login.suite/SuiteInfo");
        // A second sync of the same commit updates the clone in place.
        const auto again =
            connected.driver.call("sync_suites", {{"suite_type", "GIT"}, {"space_id", "space"}, {"git_details", git}});
        EXPECT_EQ(message_type(again.back()), "RESULT") << again.back();
    });
}

// Git asks the password provider that comes with the agent (tests/package/deb-test runs this against the
// installed package).
TEST(Procedures, SyncSuitesFromARepositoryThatAsksForAPassword) {
    TempDir remote("zat-e2e-git-http");
    test_support::GitRepository repository(remote.path(), "private");
    const std::string commit = repository.commit({{"Private.suite/Scripts/a.script", "Log \"private\"\n"}});
    // The server is set up with the same user name and password that the request below carries, so
    // the sync succeeds only if the agent passes them on to Git.
    const test_support::GitHttpServer server(remote.path(), "agent", "Agent-Git-Password-3");
    ConnectedAgent connected(Transport::ws);
    const nlohmann::json git = {{"url", server.url("agent", "private.git")},
                                {"commit", commit},
                                {"depth", 1},
                                {"password", "Agent-Git-Password-3"},
                                {"suite_paths", {"Private.suite"}}};
    const auto replies =
        connected.driver.call("sync_suites", {{"suite_type", "GIT"}, {"space_id", "space"}, {"git_details", git}});
    ASSERT_EQ(message_type(replies.back()), "RESULT") << replies.back();
    // The URL names "private.git", while the clone's folder is "private", without the ending.
    EXPECT_EQ(read_file(connected.agent.suites() / "space/private/Private.suite/Scripts/a.script"),
              "Log \"private\"\n");
    // The password must not appear in the agent's log, even though the sync used it.
    EXPECT_EQ(connected.agent.logs().find("Agent-Git-Password-3"), std::string::npos);
}

TEST(Procedures, SyncSuitesFromTheAssetStoreReportsEachVersionInOrder) {
    for_each_transport([](Transport transport) {
        // The transport is part of both names, so the runs do not add assets of the same name to
        // the store they share.
        const std::string helper = "Helper-" + to_string(transport) + ".suite";
        const std::string main = "Main-" + to_string(transport) + ".suite";
        // Added before the main suite, whose dependency refers to it by name and version.
        Sandbox::add_asset({{"name", helper},
                            {"versions",
                             {{{"name", "v1"},
                               {"files",
                                {{"SuiteInfo", "{helperSuitesInfo = (); helpedSuitesInfo = (); }"},
                                 {"Scripts/help.script", "Log \"helping\"\n"}}}}}}});
        const nlohmann::json added = Sandbox::add_asset(
            {{"name", main},
             {"versions",
              {{{"name", "v1"},
                {"files",
                 {{"SuiteInfo", "{helperSuitesInfo = ({filePath = \"../" + helper + "\"; }); helpedSuitesInfo = (); }"},
                  {"Scripts/main.script", "Log \"main\"\n"}}},
                {"dependencies", {{{"asset", helper}, {"version", "v1"}}}}}}}});
        const std::string version_url = added.at("latest_version").at("url");
        // The id is what follows the last slash: a URL ending in "/abc" gives "abc".
        const std::string version_id = version_url.substr(version_url.rfind('/') + 1);

        ConnectedAgent connected(transport);
        // Just the main suite's version is requested; the helper has to come along through the
        // dependency.
        const auto replies = connected.driver.call(
            "sync_suites", {{"suite_type", "ZEV"}, {"space_id", "assets"}, {"version_id", version_id}});
        ASSERT_EQ(message_type(replies.back()), "RESULT") << replies.back();
        const auto progress = progress_outputs(replies);
        // One start message, two for the downloads begun and two for those completed make five.
        // The assertion is fatal because the slices below would run past the end of a shorter
        // list.
        ASSERT_EQ(progress.size(), 5u) << nlohmann::json(progress);
        // The first three have a fixed order, with the requested suite ahead of its dependency.
        EXPECT_THAT(std::vector(progress.begin(), progress.begin() + 3),
                    ElementsAre("Starting download of suites from server", "Downloading version v1 of suite " + main,
                                "Downloading version v1 of suite " + helper));
        // The two downloads may finish in either order.
        EXPECT_THAT(std::vector(progress.begin() + 3, progress.end()),
                    UnorderedElementsAre("Download complete for version v1 of asset " + main,
                                         "Download complete for version v1 of asset " + helper));

        const fs::path space = connected.agent.suites() / "assets";
        EXPECT_EQ(read_file(space / main / "Scripts/main.script"), "Log \"main\"\n");
        EXPECT_EQ(read_file(space / helper / "Scripts/help.script"), "Log \"helping\"\n");
        // As with Git, the relative helper path has to become the full path of the helper in this
        // space.
        EXPECT_NE(read_file(space / main / "SuiteInfo").find((space / helper).string()), std::string::npos)
            << read_file(space / main / "SuiteInfo");
    });
}

}  // namespace
