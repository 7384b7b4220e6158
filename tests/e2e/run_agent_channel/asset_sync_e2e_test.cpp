// sync_suites from the asset store as a user meets it through the agent: local data the sync must keep,
// and a failed sync whose log names every failed file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sandbox_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using namespace e2e;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;
using ::testing::HasSubstr;

const char* const NO_HELPERS = "{helperSuitesInfo = (); helpedSuitesInfo = (); }";

// An agent on ws, connected, and the server's side speaking to it.
struct AgentWithDriver {
    AgentWithDriver()
        : agent(Sandbox::new_agent(Transport::ws, scratch.path())), driver(connected(agent), Transport::ws) {}

    static std::string connected(Agent& agent) {
        if (!agent.wait_for_log("Waiting for instructions from ZAT server")) {
            throw std::runtime_error("the agent did not connect:\n" + agent.logs());
        }
        return agent.id();
    }

    nlohmann::json sync(const nlohmann::json& asset) {
        const std::string url = asset.at("latest_version").at("url");
        return driver
            .call("sync_suites",
                  {{"suite_type", "ZEV"}, {"space_id", "assets"}, {"version_id", url.substr(url.rfind('/') + 1)}})
            .back();
    }

    TempDir scratch{"zat-e2e-asset-sync"};
    Agent agent;
    Driver driver;
};

// What is already in the asset folder: a script the user made executable, the user's results, and an empty
// folder where the version has a file. The index also names the client's own index and a result file.
TEST(AssetSync, KeepsWhatIsLocalAndTheUsersWhileBringingTheVersion) {
    AgentWithDriver connected;
    const std::string name = "Safe.suite";
    const std::string long_name = std::string(240, 'n') + ".script";
    const nlohmann::json asset = Sandbox::add_asset(
        {{"name", name},
         {"versions",
          {{{"name", "v1"},
            {"files", {{"SuiteInfo", NO_HELPERS}, {"run.sh", "echo new"}, {"docs", "a file now"}, {long_name, "long"}}},
            {"extra_entries",
             {{{"local_path", ".zev/index.json"}, {"remote_path", "{version_url}/files/run.sh"}, {"size", 8}},
              {{"local_path", "Results/run.log"}, {"remote_path", "{version_url}/files/run.sh"}, {"size", 8}}}}}}}});
    const fs::path folder = connected.agent.suites() / "assets" / name;
    write_file(folder / "run.sh", "echo old version");
    fs::permissions(folder / "run.sh", fs::perms(0755));
    write_file(folder / "Results/run.log", "the user's results");
    fs::create_directories(folder / "docs/empty");

    const nlohmann::json reply = connected.sync(asset);
    ASSERT_EQ(reply.at("message_type"), "RESULT") << reply << connected.agent.logs();
    EXPECT_EQ(read_file(folder / "run.sh"), "echo new");
    EXPECT_EQ(fs::status(folder / "run.sh").permissions() & fs::perms::all, fs::perms(0755));
    EXPECT_EQ(read_file(folder / "Results/run.log"), "the user's results");
    EXPECT_EQ(read_file(folder / "docs"), "a file now");
    EXPECT_EQ(read_file(folder / long_name), "long");
    EXPECT_THAT(read_file(folder / ".zev/index.json"),
                HasSubstr(asset.at("latest_version").at("url").get<std::string>()));
    EXPECT_THAT(connected.agent.logs(), HasSubstr("WARNING Skipping .zev/index.json of version"));
}

TEST(AssetSync, AFailedSyncNamesEveryFailedFileInTheAgentsLog) {
    AgentWithDriver connected;
    const nlohmann::json asset = Sandbox::add_asset(
        {{"name", "Broken.suite"},
         {"versions",
          {{{"name", "v1"},
            {"files", {{"SuiteInfo", NO_HELPERS}, {"ok.txt", "fine"}}},
            {"extra_entries",
             {{{"local_path", "gone.txt"}, {"remote_path", "{version_url}/files/nothing-here.txt"}, {"size", 4}},
              {{"local_path", "short.txt"}, {"remote_path", "{version_url}/files/ok.txt"}, {"size", 3}}}}}}}});

    const nlohmann::json reply = connected.sync(asset);
    ASSERT_EQ(reply.at("message_type"), "ERROR") << reply;
    EXPECT_THAT(reply.at("error_details").at("instance").get<std::string>(),
                HasSubstr("Failed to download 2 files, see log for details"));
    const std::string logs = connected.agent.logs();
    EXPECT_THAT(logs, HasSubstr("/files/nothing-here.txt: status code: 404"));
    EXPECT_THAT(logs, HasSubstr("/files/ok.txt as short.txt"));
    EXPECT_THAT(logs, HasSubstr("is longer than the 3 bytes of its index entry"));
}

}  // namespace
