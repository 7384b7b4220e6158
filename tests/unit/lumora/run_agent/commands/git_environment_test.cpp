/*
 * Checks the environment handed to git commands, which is the agent's own environment with some
 * settings replaced, added or removed. Each test first changes variables of the test process, then
 * calls git_environment() and inspects the returned map. Git itself is not run.
 */
#include <gtest/gtest.h>

#include "lumora/run_agent/commands/git_command.hpp"
#include "support/common/scoped_env.hpp"

namespace {

using lumora::run_agent::commands::git_environment;

TEST(GitEnvironment, SetsTheAskPassVariablesOnlyWhenAPasswordIsGiven) {
    // A different locale is set first, so that finding C.UTF-8 proves it was replaced and not
    // merely inherited.
    const test_support::ScopedEnv lang("LC_ALL", "de_DE.UTF-8");
    // Left over from whoever started the agent: never handed on to a command that has no password.
    const test_support::ScopedEnv inherited_password("GIT_PASSWORD", "inherited");
    const test_support::ScopedEnv inherited_askpass("GIT_ASKPASS", "/home/someone/askpass");
    const struct {
        std::optional<std::string> password;
        bool askpass;
    } cases[] = {{std::nullopt, false}, {"", true}, {"s3cret", true}};
    // What decides is whether a password is given, not its text. Without one, even the two
    // inherited variables must be gone.
    for (const auto& c : cases) {
        const auto env = git_environment("/opt/agent/password_provider.sh", c.password);
        EXPECT_EQ(env.at("LC_ALL"), "C.UTF-8");
        EXPECT_EQ(env.contains("GIT_PASSWORD"), c.askpass);
        EXPECT_EQ(env.contains("GIT_ASKPASS"), c.askpass);
        if (c.askpass) {
            EXPECT_EQ(env.at("GIT_PASSWORD"), *c.password);
            // Git runs the program named by GIT_ASKPASS to obtain a password.
            EXPECT_EQ(env.at("GIT_ASKPASS"), "/opt/agent/password_provider.sh");
        }
    }
}

TEST(GitEnvironment, KeepsCredentialHelpersAndUnsafeProtocolsOutOfEveryCommand) {
    // The index is the slot where the helper setting must land. Git reads slots 0 to count minus
    // 1: without a count it takes slot 0 and the count becomes 1; with a count of 1 it takes slot
    // 1 and the count becomes 2.
    const struct {
        std::optional<std::string> given_count;
        std::string index;
    } cases[] = {{std::nullopt, "0"}, {"1", "1"}};
    // A setting the agent was started with stays; the empty helper comes after it.
    const test_support::ScopedEnv proxy_key("GIT_CONFIG_KEY_0", "http.proxy");
    for (const auto& c : cases) {
        // In the first case the proxy key has no count, so git would not read it, and slot 0 is
        // free to be overwritten.
        const test_support::ScopedEnv count("GIT_CONFIG_COUNT", c.given_count);
        const auto env = git_environment("p", std::nullopt);
        EXPECT_EQ(env.at("GIT_CONFIG_COUNT"), std::to_string(std::stoi(c.index) + 1));
        EXPECT_EQ(env.at("GIT_CONFIG_KEY_" + c.index), "credential.helper");
        EXPECT_EQ(env.at("GIT_CONFIG_VALUE_" + c.index), "");
        // Git refuses transports that are not in this list, such as ext, which runs a command.
        EXPECT_EQ(env.at("GIT_ALLOW_PROTOCOL"), "http:https:ssh:git:file");
        EXPECT_FALSE(env.contains("GIT_DIR"));
        if (c.given_count) {
            EXPECT_EQ(env.at("GIT_CONFIG_KEY_0"), "http.proxy");
        }
    }
}

TEST(GitEnvironment, RestoresTheLibraryPathTheAgentWasLaunchedWith) {
    const test_support::ScopedEnv path("LD_LIBRARY_PATH", "/opt/agent/lib");
    // With the agent's own library path, git could load the agent's libraries instead of those it
    // was built for.
    const test_support::ScopedEnv orig("LD_LIBRARY_PATH_ORIG", "/usr/local/lib");
    EXPECT_EQ(git_environment("p", std::nullopt).at("LD_LIBRARY_PATH"), "/usr/local/lib");
}

}  // namespace
