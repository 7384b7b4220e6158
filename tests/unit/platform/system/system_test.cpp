// The POSIX half of the system layer as this machine runs it; the Windows half runs under wine
// (tests/windows).
#include <pthread.h>

#include <gtest/gtest.h>

#include <thread>

#include "platform/system/environment.hpp"
#include "platform/system/executable_path.hpp"
#include "platform/system/standard_folders.hpp"
#include "platform/system/thread_name.hpp"
#include "support/common/scoped_env.hpp"

namespace platform::system {
namespace {
namespace fs = std::filesystem;

// Where two spellings count as one name, neither may sort before the other: "PATH" against "Path"
// is false, and "Path" against "PATH" would be too.
TEST(VariableNames, WindowsOrderIgnoresCaseAndSortsUnderscoreAfterLetters) {
    struct Case {
        std::string_view a, b;
        bool less;
    };
    // "_" is 0x5F, between "Z" (0x5A) and "a" (0x61), so "_X" sorts after "a" only if letters fold
    // to upper case; folding to lower case would turn that row round.
    const Case cases[] = {
        {"PATH", "Path", false}, {"Path", "PATH", false}, {"path", "PATHEXT", true},
        {"A", "b", true},        {"b", "A", false},       {"_X", "a", false},  // "_" follows "Z" as Windows sorts
        {"Ä", "ä", true},                                                      // only ASCII letters fold
    };
    for (const auto& c : cases) EXPECT_EQ(less_ignoring_case(c.a, c.b), c.less) << c.a << " < " << c.b;
}

TEST(Environment, NamesAreExactHereAndValuesComeAsTheyWereSet) {
    const test_support::ScopedEnv value("ZAT_SYSTEM_TEST", "grüße, 東京");
    const test_support::ScopedEnv empty("ZAT_SYSTEM_EMPTY", "");
    const test_support::ScopedEnv unset("ZAT_SYSTEM_UNSET", std::nullopt);

    // Taken after the three guards have changed the environment. An empty variable must show up
    // with an empty value, while an unset one must be missing.
    const Environment env = current_environment();
    EXPECT_EQ(env.at("ZAT_SYSTEM_TEST"), "grüße, 東京");
    EXPECT_FALSE(env.contains("zat_system_test"));
    EXPECT_EQ(env.at("ZAT_SYSTEM_EMPTY"), "");
    EXPECT_FALSE(env.contains("ZAT_SYSTEM_UNSET"));

    EXPECT_EQ(environment_variable("ZAT_SYSTEM_TEST"), "grüße, 東京");
    EXPECT_EQ(environment_variable("ZAT_SYSTEM_EMPTY"), "");
    EXPECT_EQ(environment_variable("ZAT_SYSTEM_UNSET"), std::nullopt);
}

TEST(StandardFolders, XdgVariablesCountOnlyWhenTheyNameAnAbsoluteFolder) {
    const test_support::ScopedEnv home("HOME", "/home/tester");
    {
        const test_support::ScopedEnv cache("XDG_CACHE_HOME", "/var/cache/tester");
        const test_support::ScopedEnv data("XDG_DATA_HOME", "/srv/data");
        EXPECT_EQ(user_log_folder("agent"), fs::path("/var/cache/tester/agent/log"));
        EXPECT_EQ(user_data_folder("agent"), fs::path("/srv/data/agent"));
    }
    // A relative path, an empty value and no value at all must each lead to the fallback below
    // HOME.
    for (const std::optional<std::string>& ignored :
         {std::optional<std::string>("relative/cache"), std::optional<std::string>(""), std::optional<std::string>()}) {
        const test_support::ScopedEnv cache("XDG_CACHE_HOME", ignored);
        const test_support::ScopedEnv data("XDG_DATA_HOME", ignored);
        EXPECT_EQ(user_log_folder("agent"), fs::path("/home/tester/.cache/agent/log"));
        EXPECT_EQ(user_data_folder("agent"), fs::path("/home/tester/.local/share/agent"));
    }
    EXPECT_EQ(home_folder(), fs::path("/home/tester"));
}

// /proc/self/exe is a link to the running program; canonical() resolves it to the real path.
TEST(ExecutablePath, NamesThisTestProgram) { EXPECT_EQ(executable_path(), fs::canonical("/proc/self/exe")); }

TEST(ThreadName, LinuxKeepsTheFirstFifteenBytes) {
    std::string seen;
    // A thread of its own takes the name, so the test runner's thread keeps its own. The join
    // makes `seen` complete before it is read.
    std::thread([&] {
        // These are 23 bytes. Linux holds 16 including the closing null, and pthread_setname_np
        // rejects a longer name instead of cutting it.
        name_this_thread("VEDriveMessageProcessor");
        char name[64] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        seen = name;
    }).join();
    EXPECT_EQ(seen, "VEDriveMessageP");
}

}  // namespace
}  // namespace platform::system
