#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "lumora/run_agent/common/exceptions.hpp"
#include "lumora/run_agent/engine/varek_engine_runner.hpp"
#include "support/common/log_capture.hpp"
#include "support/common/temp_dir.hpp"

namespace lumora::run_agent {
namespace {

namespace fs = std::filesystem;

class NoReports final : public AgentErrorReporter {
public:
    boost::asio::awaitable<void> update_agent_error(std::string, std::string) const override { co_return; }
};

TEST(GetBrokerUrl, SchemeFollowsTheBaseUrlAndTheNetworkLocationIsKept) {
    const std::pair<const char*, const char*> cases[] = {
        {"https://zat.example:8443", "wss://zat.example:8443/mq/vedrive"},
        {"https://zat.example/", "wss://zat.example/mq/vedrive"},
        {"HTTPS://Zat.Example", "wss://Zat.Example/mq/vedrive"},
        {"http://127.0.0.1:8080/ignored/path?q=1", "ws://127.0.0.1:8080/mq/vedrive"},
        {"ftp://files.example", "ws://files.example/mq/vedrive"},
    };
    for (const auto& [base, broker] : cases) EXPECT_EQ(VarekEngineRunner::get_broker_url(base), broker) << base;
}

TEST(GetArgs, DocumentedOrderThenExtraArguments) {
    boost::asio::io_context loop;
    test_support::LogCapture log({"run_agent"});
    VarekEngineRunner runner("/opt/qte/qterun", 4711, "https://zat.example:8443", "Lab 1", "/suites/Lab 1",
                             "/etc/zat/env.ini", "007", true, "DEBUG", {"-x", "two words"}, {}, loop,
                             std::make_shared<NoReports>());
    // Each option beside its value.
    // clang-format off
    const std::vector<std::string> expected = {
        "/opt/qte/qterun",
        "-driveport", "4711",
        "-zat-base-url", "https://zat.example:8443",
        "-zat-broker-url", "wss://zat.example:8443/mq/vedrive",
        "-zat-environment-name", "Lab 1",
        "-zat-environment-mode", "RUN",
        "-zat-suite-root", "/suites/Lab 1",
        "-zat-ini-file", "/etc/zat/env.ini",
        "-zat-execution-environment-id", "007",
        "-runGUI", "Yes",
        "-BonjourDiscoveryEnabled", "0",
        "-RedirectOutputToFile", "Yes",
        "-DisableTOVPolling", "Yes",
        "-AutoSubmitCrashReports", "NO",
        "-LogLevel", "DEBUG",
        "-x", "two words",
    };
    // clang-format on
    EXPECT_EQ(runner.get_args(), expected);
    EXPECT_FALSE(runner.is_running());
    std::string joined;
    for (const auto& arg : expected) joined += (joined.empty() ? "" : " ") + arg;
    EXPECT_TRUE(log.contains("DEBUG Initialising Varek Engine Runner with parameters: " + joined));
}

TEST(WindowsEngineEnvironment, InstallationFirstOnPathAndTlsFilesInside) {
    test_support::TempDir dir;
    const fs::path root = dir.path() / "Lumora";
    platform::process::Environment env = {{"PATH", "agent-path"},
                                          {"APPDATA", (dir.path() / "appdata").string()},
                                          {"OPENSSL_MODULES", "x"},
                                          {"KEEP", "1"}};
    fs::create_directories(dir.path() / "appdata");

    apply_windows_engine_environment(env, root / "Lumora.app" / "qterun.exe");

    const std::string path = env.at("PATH");
    const auto entries = std::count(path.begin(), path.end(), ';') + 1;
    EXPECT_EQ(entries, 11);
    EXPECT_EQ(path.substr(0, path.find(';')), root.string());
    EXPECT_TRUE(path.ends_with(";agent-path"));
    EXPECT_TRUE(fs::is_directory(dir.path() / "appdata" / "Lumora"));
    EXPECT_FALSE(env.contains("OPENSSL_MODULES"));
    EXPECT_TRUE(env.at("SSL_CERT_FILE").starts_with(root.string()));
    EXPECT_TRUE(env.at("SSL_CERT_DIR").starts_with(root.string()));
    EXPECT_EQ(env.at("KEEP"), "1");
}

TEST(WindowsEngineEnvironment, RefusesMissingPathOrAppData) {
    test_support::TempDir dir;
    const fs::path exe = dir.path() / "Lumora" / "Lumora.app" / "qterun.exe";
    const platform::process::Environment cases[] = {
        {{"APPDATA", dir.path().string()}},
        {{"PATH", "p"}},
        {{"PATH", "p"}, {"APPDATA", (dir.path() / "missing").string()}},
    };
    for (auto env : cases) EXPECT_THROW(apply_windows_engine_environment(env, exe), ZATError);
}

}  // namespace
}  // namespace lumora::run_agent
