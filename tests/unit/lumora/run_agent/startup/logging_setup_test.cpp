/*
 * Checks which records reach the files that setup_file_logging and setup_error_logging attach. A
 * case runs the set-up, logs through loggers fetched by name, then reads the file back and
 * searches its text. Those loggers outlive a case, so the fixture gives each case its own folder
 * and environment and detaches the sinks afterwards.
 */
#include "lumora/run_agent/startup/logging_setup.hpp"

#include <gtest/gtest.h>

#include "lumora/run_agent/common/agent_logger.hpp"
#include "lumora/run_agent/common/constants.hpp"
#include "platform/log/loggers.hpp"
#include "support/common/scoped_env.hpp"
#include "support/common/temp_dir.hpp"

namespace {
using namespace lumora::run_agent;
using test_support::read_file;
constexpr const char* ASSET_LOGGER = "versioned-asset-manager";

// Each case attaches a file of its own; the sinks of earlier cases are detached so files stay separate.
class LoggingSetup : public testing::Test {
protected:
    // Runs before the members are destroyed, so the sinks are detached while dir_ still exists. A
    // logger left out of this list would carry its sink into the next case.
    void TearDown() override {
        for (const char* name : {AGENT_LOGGER, STOMP_LOGGER, ERROR_LOGGER, ASSET_LOGGER, "root"}) {
            platform::log::get_logger(name)->sinks().clear();
        }
    }
    // Has to be declared before cache_, whose value is built from it; members are initialised in
    // the order of declaration.
    test_support::TempDir dir_;
    test_support::ScopedEnv cache_{"XDG_CACHE_HOME", (dir_ / "cache").string()};
    // Unset for each case, so a value on the machine running the tests can neither change the
    // rotation nor make the set-up throw.
    test_support::ScopedEnv count_{"ZAT_SERVER_MAX_ROTATED_LOG_COUNT", std::nullopt};
};

TEST_F(LoggingSetup, TraceLetsAgentDebugThroughButTheStompClientStartsAtInfo) {
    // Neither folder exists yet, so the set-up has to create both.
    const auto file = dir_ / "new" / "folders" / "env one.txt";
    setup_file_logging(LogLevelOptions::trace, file);
    platform::log::get_logger(AGENT_LOGGER)->debug("agent debug");
    platform::log::get_logger(STOMP_LOGGER)->debug("stomp debug");
    platform::log::get_logger(STOMP_LOGGER)->info("stomp info");
    const std::string text = read_file(file);
    // In a record 23 characters come before the space and the level. As find returns the first
    // match, a hit at 23 means that no record was written earlier.
    EXPECT_EQ(text.find(" INFO " + VERSION_STR + "\n"), 23u) << text;  // the very first record
    EXPECT_NE(text.find("DEBUG agent debug"), std::string::npos);
    EXPECT_EQ(text.find("stomp debug"), std::string::npos);
    EXPECT_NE(text.find("INFO stomp info"), std::string::npos);
}

TEST_F(LoggingSetup, WarningLevelLeavesOutTheVersionLineAndTheStompClientFollows) {
    const auto file = dir_ / "env.txt";
    setup_file_logging(LogLevelOptions::warning, file);
    platform::log::get_logger(STOMP_LOGGER)->info("stomp info");
    platform::log::get_logger(STOMP_LOGGER)->warn("stomp warning");
    const std::string text = read_file(file);
    // The version line is an INFO record, so a warning threshold drops it.
    EXPECT_EQ(text.find("Lumora ZAT Run Agent"), std::string::npos);
    EXPECT_EQ(text.find("stomp info"), std::string::npos);
    EXPECT_NE(text.find("WARNING stomp warning"), std::string::npos);
}

// A failed sync names each file on these two loggers.
TEST_F(LoggingSetup, AssetClientAndRootRecordsReachTheFileAtTheAgentsThreshold) {
    const auto file = dir_ / "env.txt";
    setup_file_logging(LogLevelOptions::info, file);
    platform::log::root_logger()->error("Error downloading {}: status code: {}", "http://x/a", 404);
    platform::log::get_logger(ASSET_LOGGER)->info("Downloading version {}", "v1");
    platform::log::get_logger(ASSET_LOGGER)->debug("asset debug");
    platform::log::root_logger()->debug("root debug");
    const std::string text = read_file(file);
    EXPECT_NE(text.find(" ERROR Error downloading http://x/a: status code: 404\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" INFO Downloading version v1\n"), std::string::npos);
    // Both dropped messages contain the lower-case word, so one search covers the asset logger and
    // the root logger.
    EXPECT_EQ(text.find("debug"), std::string::npos);
}

TEST_F(LoggingSetup, ErrorLogStartsWithTheVersionInTheDefaultFolder) {
    // Takes no path: the folder follows from XDG_CACHE_HOME, which cache_ points into this case's
    // own folder.
    setup_error_logging();
    platform::log::get_logger(ERROR_LOGGER)->error("Exception: {}", 2);
    const std::string text = read_file(dir_ / "cache" / "agent" / "log" / "run_agent_error_log.txt");
    EXPECT_NE(text.find("INFO " + VERSION_STR + "\n"), std::string::npos);
    EXPECT_NE(text.find("ERROR Exception: 2\n"), std::string::npos);
}

TEST_F(LoggingSetup, ARotationCountThatIsNotANumberFailsTheSetUp) {
    // Hides the unset variable of the fixture until the case ends. The failed conversion of "many"
    // reaches the caller; no default count is used in its place.
    test_support::ScopedEnv bad("ZAT_SERVER_MAX_ROTATED_LOG_COUNT", "many");
    EXPECT_THROW(setup_file_logging(LogLevelOptions::info, dir_ / "env.txt"), std::invalid_argument);
}

// Levels below info are raised to it, so trace and debug both give info, while warn and err pass
// through unchanged.
TEST(StompLogLevel, NeverBelowInfo) {
    EXPECT_EQ(get_stomp_log_level(spdlog::level::trace), spdlog::level::info);
    EXPECT_EQ(get_stomp_log_level(spdlog::level::debug), spdlog::level::info);
    EXPECT_EQ(get_stomp_log_level(spdlog::level::warn), spdlog::level::warn);
    EXPECT_EQ(get_stomp_log_level(spdlog::level::err), spdlog::level::err);
}

}  // namespace
