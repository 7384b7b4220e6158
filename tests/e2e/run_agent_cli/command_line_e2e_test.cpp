// The agent executable run as an administrator runs it: version, help, usage errors, exit statuses and the
// error log.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>

#include "support/common/temp_dir.hpp"

namespace {
namespace fs = std::filesystem;
using test_support::read_file;
using test_support::write_file;

struct Outcome {
    int status;
    std::string out;
    std::string err;
};

class RunAgentCommand : public testing::Test {
protected:
    // Runs the agent with a private home and cache folder and no inherited ZAT settings.
    Outcome run(const std::string& args, const std::string& extra_env = "") {
        const std::string agent = std::string(std::getenv("ZAT_BINARY_DIR")) + "/run_agent";
        const std::string command = "env -i PATH=/usr/bin:/bin HOME=" + home_.path().string() +
                                    " XDG_CACHE_HOME=" + (home_ / "cache").string() + " " + extra_env + " " + agent +
                                    " " + args + " > " + (home_ / "out").string() + " 2> " + (home_ / "err").string() +
                                    " < /dev/null";
        const int raw = std::system(command.c_str());
        return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read_file(home_ / "out"), read_file(home_ / "err")};
    }
    fs::path error_log() const { return home_ / "cache" / "agent" / "log" / "run_agent_error_log.txt"; }

    test_support::TempDir home_;
};

TEST_F(RunAgentCommand, VersionAndHelpEndWithZeroAndLeaveNoErrorLog) {
    auto version = run("--ini-file /nowhere.ini --gui maybe --version");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "Lumora ZAT Run Agent 26.2.2+8\n");
    auto help = run("--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Usage: run_agent [OPTIONS]"), std::string::npos);
    EXPECT_NE(help.out.find("ENV_VAR: ZAT_AGENT_INI_FILE"), std::string::npos);
    EXPECT_FALSE(fs::exists(error_log()));
}

TEST_F(RunAgentCommand, UsageErrorsEndWithTwoAndAnErrorLogRecord) {
    auto missing = run("--ini-file " + (home_ / "missing.ini").string());
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.err.find("Error: Invalid value for --ini-file: File '" + (home_ / "missing.ini").string() +
                               "' does not exist."),
              std::string::npos)
        << missing.err;
    auto number = run("--env-id seven");
    EXPECT_EQ(number.status, 2);
    EXPECT_NE(number.err.find("'seven' is not a valid integer."), std::string::npos) << number.err;
    const std::string log = read_file(error_log());
    EXPECT_NE(log.find("INFO Lumora ZAT Run Agent 26.2.2+8\n"), std::string::npos) << log;
    EXPECT_NE(log.find("ERROR Exception: 2\n"), std::string::npos) << log;
}

TEST_F(RunAgentCommand, FailuresInsideTheGuardAreLoggedAndEndWithTwo) {
    write_file(home_ / "empty.ini", "[DEFAULT]\nverify_ssl = 0\n");
    auto empty = run("--ini-file " + (home_ / "empty.ini").string() + " --log-folder " + (home_ / "logs").string());
    EXPECT_EQ(empty.status, 2);
    EXPECT_NE(empty.err.find("ERROR Exception: " + (home_ / "empty.ini").string() + " does not contain any sections"),
              std::string::npos)
        << empty.err;
    // The error log stays in the default folder whatever --log-folder says.
    EXPECT_NE(read_file(error_log()).find("ERROR Exception: 2"), std::string::npos);

    auto from_env = run("", "ZAT_AGENT_INI_FILE=" + (home_ / "gone.ini").string());
    EXPECT_EQ(from_env.status, 2);
    EXPECT_NE(from_env.err.find("ERROR Exception: File '" + (home_ / "gone.ini").string() + "' does not exist"),
              std::string::npos)
        << from_env.err;

    write_file(home_ / "bad.ini", "[a]\nhost_url = http://h\nthis line is wrong\n");
    auto malformed = run("--ini-file " + (home_ / "bad.ini").string());
    EXPECT_EQ(malformed.status, 2);
    EXPECT_NE(malformed.err.find("[line 3]: not a section, a key or a comment"), std::string::npos) << malformed.err;
}

TEST_F(RunAgentCommand, BothSelectorsWarnWhenGivenTwice) {
    write_file(home_ / "a.ini", "[http://h^1]\nhost_url = http://h\n");
    auto run_result = run("--ini-file " + (home_ / "a.ini").string() + " --env-id 1 --host-url http://h",
                          "ZAT_EXEC_ENV_ID=2");
    EXPECT_EQ(run_result.status, 2);
    EXPECT_NE(run_result.err.find("WARNING Setting [env-id] is passed from both CLI args and env var(ZAT_EXEC_ENV_ID). "
                                  "Using [env-id] setting from command line argument"),
              std::string::npos)
        << run_result.err;
    EXPECT_NE(run_result.err.find("section http://h^1 does not contain required option token_url"), std::string::npos);
}

}  // namespace
