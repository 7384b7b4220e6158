// sync_suites from the asset server: the download into the space folder and its progress records.
#include <algorithm>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lumora/asset_manager/client/asset_manager.hpp"
#include "lumora/run_agent/commands/sync_suites.hpp"
#include "support/asset_store/asset_store_server.hpp"
#include "support/common/temp_dir.hpp"
#include "support/common/wait_until.hpp"
#include "support/reply_channel/recording_reply_channel.hpp"

namespace {
namespace am = lumora::asset_manager;
namespace fs = std::filesystem;
using lumora::run_agent::commands::SyncSuites;
using platform::msgpack::Map;
using platform::msgpack::Value;
using test_support::AssetStoreServer;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

// Runs the sync_suites command against a live asset server and checks both the replies it sends
// and the files it leaves on disk. The fixture adds assets to the server, looks up their version
// IDs through a real asset manager, and hands one ID to a command whose replies a recording
// channel collects. The server is shared by the whole test binary, so asset names must not repeat,
// and a test that sets faults has to clear them before it ends.
AssetStoreServer& server() { return AssetStoreServer::shared(); }

class ZevSyncTest : public ::testing::Test {
protected:
    // A Generic asset with one version "v1" holding one file, depending on the given assets' "v1".
    std::string add_asset(const std::string& stem, const std::vector<std::string>& dependencies = {}) {
        // Static, so that the numbers go on from one test to the next, as the shared server may
        // still hold the assets of earlier ones. If the first two calls pass "First" and "Second",
        // they give "First-1" and "Second-2".
        static int counter = 0;
        const std::string name = stem + "-" + std::to_string(++counter);
        nlohmann::json depends = nlohmann::json::array();
        for (const auto& dependency : dependencies) depends.push_back({{"asset", dependency}, {"version", "v1"}});
        const nlohmann::json asset = server().add_asset(
            {{"name", name},
             {"asset_type", "Generic"},
             {"versions", {{{"name", "v1"}, {"files", {{"f.txt", name}}}, {"dependencies", depends}}}}});
        ids_[name] = *am::parse_uuid(asset["id"].get<std::string>());
        return name;
    }

    // The latest version is "v1", because add_asset gives an asset just that one. A name that
    // add_asset did not return makes at() throw.
    std::string version_id(const std::string& asset) {
        return manager_->client().get_latest_asset_version(ids_.at(asset))->id();
    }

    SyncSuites sync_command(test_support::RecordingReplyChannel& channel, const std::string& version_id) {
        const Value msg(
            Map{{"request_id", "req"},
                {"procedure", "sync_suites"},
                {"arguments", Value(Map{{"suite_type", "ZEV"}, {"space_id", "space"}, {"version_id", version_id}})}});
        return SyncSuites(channel, msg, "/temp-queue/r", "corr", manager_, "git", "", working_.path(),
                          std::chrono::hours(1));
    }

    // The replies of one sync, without the heartbeats.
    std::vector<std::string> sync(const std::string& version_id) {
        test_support::RecordingReplyChannel channel;
        sync_command(channel, version_id).execute();
        std::vector<std::string> replies = channel.summaries();
        // Heartbeats are exactly "progress" while messages read "progress: ...", so comparing the
        // whole string drops only the former. Left in, they would upset the exact positions the
        // tests check.
        replies.erase(std::remove(replies.begin(), replies.end(), "progress"), replies.end());
        return replies;
    }

    std::shared_ptr<am::AssetManager> manager_ = [] {
        am::AssetManagerConfig config(server().address());
        config.explicit_auth_token = server().access_token();
        return std::make_shared<am::AssetManager>(config);
    }();
    test_support::TempDir working_{"zat-zev-sync"};
    std::map<std::string, am::Uuid> ids_;
};

TEST_F(ZevSyncTest, AVersionWithTwoDependenciesReportsEachVersionStartingAndEnding) {
    const std::string first = add_asset("First");
    const std::string second = add_asset("Second");
    const std::string main = add_asset("Main", {first, second});

    const std::vector<std::string> replies = sync(version_id(main));
    // One start, three versions starting, three ending and one result make 8. This is an ASSERT
    // because the ranges below reach begin() + 7 and would run past the end of a shorter vector.
    ASSERT_EQ(replies.size(), 8u);
    EXPECT_THAT(std::vector<std::string>(replies.begin(), replies.begin() + 4),
                ElementsAre("progress: Starting download of suites from server",
                            "progress: Downloading version v1 of suite " + main,
                            "progress: Downloading version v1 of suite " + first,
                            "progress: Downloading version v1 of suite " + second));
    // Completions may come in any order, whereas the starts above are checked in sequence: the
    // asset itself, then its dependencies as listed.
    EXPECT_THAT(std::vector<std::string>(replies.begin() + 4, replies.begin() + 7),
                UnorderedElementsAre("progress: Download complete for version v1 of asset " + main,
                                     "progress: Download complete for version v1 of asset " + first,
                                     "progress: Download complete for version v1 of asset " + second));
    EXPECT_EQ(replies.back(), "result");
    for (const auto& name : {main, first, second}) {
        EXPECT_TRUE(fs::is_regular_file(working_.path() / "space" / name / "f.txt")) << name;
    }
}

TEST_F(ZevSyncTest, AFailingDownloadSendsItsProgressAndThenTheError) {
    const std::string main = add_asset("Broken");
    server().set_faults({{"file_status", {{"path", "f.txt"}, {"status", 404}}}});
    const std::vector<std::string> replies = sync(version_id(main));
    // Cleared before the checks. The fault goes by the file name "f.txt", which the assets of the
    // other tests use too, so leaving it set would break their downloads.
    server().clear_faults();
    EXPECT_THAT(replies, ElementsAre("progress: Starting download of suites from server",
                                     "progress: Downloading version v1 of suite " + main,
                                     "error: Failed to download 1 files, see log for details"));
}

// The channel's stop ends a download that waits on the server, and the sync reports it failed, not done.
TEST_F(ZevSyncTest, TheChannelsStopEndsAStalledDownloadAsAFailure) {
    const std::string main = add_asset("Stalled");
    server().set_faults({{"stall", {{"path", "f.txt"}}}});
    test_support::RecordingReplyChannel channel;
    auto command = sync_command(channel, version_id(main));
    // execute() blocks until the sync ends, so it gets its own thread and this one stays free to
    // request the stop. The thread uses command and channel by reference; the join below keeps
    // both alive long enough.
    std::thread running([&] { command.execute(); });
    // Kept in a variable and checked only after the join: an ASSERT here would return with the
    // thread still joinable, and its destructor would call std::terminate.
    const bool downloading = test_support::wait_until([&] { return channel.summaries().size() >= 2; },
                                                      20s);  // the start and the version's start
    std::this_thread::sleep_for(300ms);                      // the transfer is under way
    const auto stop_asked = std::chrono::steady_clock::now();
    channel.request_stop();
    running.join();
    server().clear_faults();
    EXPECT_TRUE(downloading);
    EXPECT_LT(std::chrono::steady_clock::now() - stop_asked, 3s);
    const std::vector<std::string> replies = channel.summaries();
    ASSERT_FALSE(replies.empty());
    EXPECT_TRUE(replies.back().starts_with("error: ")) << replies.back();
}

}  // namespace
