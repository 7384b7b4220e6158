// The agent executable run as an administrator runs it (from their home folder): version, help, usage errors,
// exit statuses and the error log.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>

#include "support/common/child_process.hpp"
#include "support/common/temp_dir.hpp"
#include "support/common/wait_until.hpp"

namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::read_file;
using test_support::write_file;

// The streams are held as text, since the next run in the same test overwrites the files they came
// from.
struct Outcome {
    int status;
    std::string out;
    std::string err;
};

// googletest builds a new fixture for each test, so every test starts with an empty home, while
// the runs within one test share the home and the error log.
class RunAgentCommand : public testing::Test {
protected:
    // Runs the agent with a private home and cache folder and no inherited ZAT settings.
    Outcome run(const std::string& args, const std::string& extra_env = "") {
        // ZAT_BINARY_DIR must be set in the environment of the tests and name the folder of the
        // built agent.
        const std::string agent = std::string(std::getenv("ZAT_BINARY_DIR")) + "/run_agent";
        // The cd makes home the working folder, which relative paths such as good.ini depend on.
        // env -i drops the inherited environment, so extra_env, in the form NAME=value, is the way
        // to hand the agent a setting. The arguments reach the shell unquoted: they split at
        // spaces and must not hold characters special to it.
        const std::string command =
            "cd " + home_.path().string() + " && env -i PATH=/usr/bin:/bin HOME=" + home_.path().string() +
            " XDG_CACHE_HOME=" + (home_ / "cache").string() + " " + extra_env + " " + agent + " " + args + " > " +
            (home_ / "out").string() + " 2> " + (home_ / "err").string() + " < /dev/null";
        const int raw = std::system(command.c_str());
        // std::system returns a wait status, not an exit code, hence the macros. -1 means no
        // normal exit and matches none of the expected values, which are 0 and 2.
        return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read_file(home_ / "out"), read_file(home_ / "err")};
    }
    // Follows from XDG_CACHE_HOME, which run sets to the cache folder inside home.
    fs::path error_log() const { return home_ / "cache" / "agent" / "log" / "run_agent_error_log.txt"; }
    // A complete settings section; the identity server is never asked.
    void write_settings(const std::string& name, const std::string& host_url) {
        write_file(home_ / name, "[" + host_url + "^1]\nhost_url = " + host_url +
                                     "\ntoken_url = http://127.0.0.1:9/realms/r/protocol/openid-connect/token\n"
                                     "env_id = 1\nenv_name = lab\nqte_client_id = c\nqte_client_secret = s3cr3t\n");
    }

    test_support::TempDir home_;
};

TEST_F(RunAgentCommand, VersionAndHelpEndWithZeroAndLeaveNoErrorLog) {
    // --version wins although the named settings file does not exist.
    auto version = run("--ini-file /nowhere.ini --gui maybe --version");
    EXPECT_EQ(version.status, 0);
    // Compared whole, so a warning or an extra line on standard output fails the test.
    // ZAT_AGENT_VERSION must be a string literal for the pieces to join.
    EXPECT_EQ(version.out, "Lumora ZAT Run Agent " ZAT_AGENT_VERSION "\n");
    auto help = run("--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Usage: run_agent [OPTIONS]"), std::string::npos);
    EXPECT_NE(help.out.find("ENV_VAR: ZAT_AGENT_INI_FILE"), std::string::npos);
    // Looked at after both runs, so it covers --version and --help alike.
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
    // Read after both failures. The record holds the exit status, 2, while the text for the user
    // goes to standard error.
    const std::string log = read_file(error_log());
    EXPECT_NE(log.find("INFO Lumora ZAT Run Agent " ZAT_AGENT_VERSION "\n"), std::string::npos) << log;
    EXPECT_NE(log.find("ERROR Exception: 2\n"), std::string::npos) << log;
}

TEST_F(RunAgentCommand, FailuresInsideTheGuardAreLoggedAndEndWithTwo) {
    // A file with nothing but [DEFAULT] counts as having no sections, so this one passes the check
    // that the file exists and fails later, when it is read.
    write_file(home_ / "empty.ini", "[DEFAULT]\nverify_ssl = 0\n");
    auto empty = run("--ini-file " + (home_ / "empty.ini").string() + " --log-folder " + (home_ / "logs").string());
    EXPECT_EQ(empty.status, 2);
    EXPECT_NE(empty.err.find("ERROR Exception: " + (home_ / "empty.ini").string() + " does not contain any sections"),
              std::string::npos)
        << empty.err;
    // The error log stays in the default folder whatever --log-folder says.
    EXPECT_NE(read_file(error_log()).find("ERROR Exception: 2"), std::string::npos);

    // The same mistake as a missing --ini-file, but the path from the environment is reported as
    // an exception and not as an invalid option value.
    auto from_env = run("", "ZAT_AGENT_INI_FILE=" + (home_ / "gone.ini").string());
    EXPECT_EQ(from_env.status, 2);
    EXPECT_NE(from_env.err.find("ERROR Exception: File '" + (home_ / "gone.ini").string() + "' does not exist"),
              std::string::npos)
        << from_env.err;

    // The faulty text is on the third line, after the section and one key, and the message must
    // give that number.
    write_file(home_ / "bad.ini", "[a]\nhost_url = http://h\nthis line is wrong\n");
    auto malformed = run("--ini-file " + (home_ / "bad.ini").string());
    EXPECT_EQ(malformed.status, 2);
    EXPECT_NE(malformed.err.find("[line 3]: not a section, a key or a comment"), std::string::npos) << malformed.err;
}

TEST_F(RunAgentCommand, BothSelectorsWarnWhenGivenTwice) {
    write_file(home_ / "a.ini", "[http://h^1]\nhost_url = http://h\n");
    auto run_result =
        run("--ini-file " + (home_ / "a.ini").string() + " --env-id 1 --host-url http://h", "ZAT_EXEC_ENV_ID=2");
    EXPECT_EQ(run_result.status, 2);
    EXPECT_NE(run_result.err.find("WARNING Setting [env-id] is passed from both CLI args and env var(ZAT_EXEC_ENV_ID). "
                                  "Using [env-id] setting from command line argument"),
              std::string::npos)
        << run_result.err;
    EXPECT_NE(run_result.err.find("section http://h^1 does not contain required option token_url"), std::string::npos);
}

TEST_F(RunAgentCommand, AClientSecretTheIniReaderRefusesIsNamedButNeverQuoted) {
    write_file(
        home_ / "percent.ini",
        "[http://h^1]\nhost_url = http://h\ntoken_url = http://127.0.0.1:9/realms/r/protocol/openid-connect/token\n"
        "env_id = 1\nenv_name = lab\nqte_client_id = c\nqte_client_secret = Sekr%etTail\n");
    // Run at TRACE so that the detailed records are searched for the secret too.
    auto outcome = run("--ini-file " + (home_ / "percent.ini").string() + " --log-level TRACE");
    EXPECT_EQ(outcome.status, 2);
    EXPECT_NE(outcome.err.find("ERROR Exception: While reading from '" + (home_ / "percent.ini").string() +
                               "' [line 7]: bad value of option 'qte_client_secret' in section 'http://h^1': '%' "
                               "must be followed by '%' or '('"),
              std::string::npos)
        << outcome.err;
    const std::string everything = outcome.out + outcome.err + read_file(error_log());
    // The pieces on either side of the percent sign are looked for separately, so quoting just one
    // of them also fails.
    for (const char* part : {"Sekr", "etTail"}) EXPECT_EQ(everything.find(part), std::string::npos) << everything;
}

// Each setting that leaves a connection open is named once at start-up, and the agent still goes on to
// connect as the settings say (nothing listens on port 9, so it keeps trying until it is stopped).
TEST_F(RunAgentCommand, InsecureSettingsAreEachWarnedAboutOnceAndTheAgentGoesOn) {
    struct Case {
        const char* name;
        const char* host_url;
        const char* token_scheme;
        const char* verify_ssl;
        // How each expected warning begins after "WARNING Setting ". The length of the list is
        // also the exact number of warnings allowed.
        std::vector<std::string> warned;
    };
    // The first three cases set off one warning each, so a warning tied to the wrong setting is
    // noticed. The capitals check that the scheme is compared without regard to case, and the last
    // case that sound settings give no warning.
    const std::vector<Case> cases = {
        {"verification off", "https://127.0.0.1:9", "https", "0", {"[verify_ssl] is off"}},
        {"http token URL", "https://127.0.0.1:9", "http", "1", {"[token_url] is an http:// URL"}},
        {"http host URL in capitals", "HTTP://127.0.0.1:9", "https", "1", {"[host_url] is an http:// URL"}},
        {"all three", "http://127.0.0.1:9", "http", "yes", {"[verify_ssl]", "[token_url]", "[host_url]"}},
        {"all https and verified", "https://127.0.0.1:9", "https", "1", {}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        // Files of their own: a file shared with the case before would show its lines until the agent opens it.
        const fs::path run_dir = home_ / std::to_string(i);
        fs::create_directories(run_dir);
        const fs::path settings = run_dir / "agent.ini";
        write_file(settings, "[s]\nhost_url = " + std::string(c.host_url) + "\ntoken_url = " + c.token_scheme +
                                 "://127.0.0.1:9/realms/r/protocol/openid-connect/token\nverify_ssl = " + c.verify_ssl +
                                 "\nenv_id = 1\nenv_name = lab\nqte_client_id = c\n"
                                 "qte_client_secret = s3cr3t\n");
        // Declared outside the block below because it is read again after the agent object is
        // gone.
        const fs::path err = run_dir / "err";
        {
            test_support::ChildProcess agent(
                {std::string(std::getenv("ZAT_BINARY_DIR")) + "/run_agent", "--ini-file", settings.string(), "--qte",
                 "/bin/true", "--log-folder", (run_dir / "logs").string()},
                {{"HOME", home_.path().string()}, {"XDG_CACHE_HOME", (home_ / "cache").string()}}, err);
            // This line shows that the agent went on after its warnings, which is half of what the
            // test is about.
            EXPECT_TRUE(test_support::wait_until(
                [&] { return read_file(err).find("INFO Connecting to ws") != std::string::npos; }, 30s))
                << read_file(err);
        }
        // Read after the block has destroyed the child process, so the count is not taken from a
        // run still under way.
        const std::string console = read_file(err);
        // The log file is named after env_name, which is lab in these settings.
        const std::string log_file = read_file(run_dir / "logs" / "lab.txt");
        for (const std::string* output : {&console, &log_file}) {
            std::size_t warnings = 0;
            // Searching on from one past the last hit counts every occurrence. The count catches a
            // repeated or unexpected warning and the loop after it a missing one; together they
            // mean each expected warning appears exactly once.
            for (auto at = output->find("WARNING Setting ["); at != std::string::npos;
                 at = output->find("WARNING Setting [", at + 1)) {
                ++warnings;
            }
            EXPECT_EQ(warnings, c.warned.size()) << *output;
            for (const auto& warning : c.warned) {
                EXPECT_NE(output->find("WARNING Setting " + warning), std::string::npos) << *output;
            }
        }
    }
}

// What a user meets on the command line, one row per case: {home} stands for the home (and working) folder.
TEST_F(RunAgentCommand, CommandLinesAsAUserMeetsThem) {
    struct Case {
        const char* name;
        std::string args;
        int status;
        std::vector<std::string> present;  // in standard output and error
        std::vector<std::string> absent;
    };
    write_file(home_ / "empty.ini", "[DEFAULT]\nverify_ssl = 0\n");
    // An ordinary file where a folder is needed: --log-folder {home}/a-file/logs cannot be
    // created, which gives the filesystem failure.
    write_file(home_ / "a-file", "");
    // Three slashes leave the host empty, so the URL has a scheme and a path but nothing to
    // connect to.
    write_settings("bad-url.ini", "https:///x");
    write_settings("good.ini", "http://127.0.0.1:9");
    // Reaching this failure proves that the options before it were accepted and that this file was
    // the one opened.
    const std::string no_sections = "ERROR Exception: {home}/empty.ini does not contain any sections";
    // The row on repeated options names a missing file first and empty.ini last, and the missing
    // one must not be mentioned at all. In the row on unknown words -h is such a word and not a
    // request for help, so the run goes on to open the settings file.
    const std::vector<Case> cases = {
        {"last value wins, an earlier bad one included",
         "--log-level ERROR --ini-file {home}/missing.ini --log-level WARNING --ini-file {home}/empty.ini",
         2,
         {no_sections},
         {"At Most", "missing.ini"}},
        {"help wins over a bad value",
         "--env-id abc --help",
         0,
         {"Usage: run_agent [OPTIONS]", "  --check"},
         {"Error"}},
        {"help without trailing spaces or trailing blank lines",
         "--help",
         0,
         {"Show this message and exit.\n"},
         {" \n", "\n\n\n"}},
        {"unknown words named in one warning",
         "--log-levle DEBUG -h stray --ini-file {home}/empty.ini",
         2,
         {"WARNING Ignoring unknown command-line words: \"--log-levle\" \"DEBUG\" \"-h\" \"stray\"", no_sections},
         {}},
        {"missing value", "--env-id", 2, {"Error: Missing value for --env-id.\n"}, {"required"}},
        {"invalid value",
         "--ini-file {home}/missing.ini",
         2,
         {"Error: Invalid value for --ini-file: File '{home}/missing.ini' does not exist.\n"},
         {}},
        {"server URL without a host",
         "--ini-file {home}/bad-url.ini",
         2,
         {"ERROR Exception: Invalid server url: https:///x\n"},
         {"validated at construction"}},
        {"failure record with short class names",
         "--ini-file {home}/good.ini --host-url http://127.0.0.1:9",
         2,
         {"\nUsageError: --host-url and --env-id need to be used together"},
         {"lumora::", "std::"}},
        {"filesystem failure with its short class name",
         "--ini-file {home}/good.ini --qte /bin/true --log-folder {home}/a-file/logs",
         2,
         {"\nfilesystem_error: filesystem error: "},
         {"std::", "s3cr3t"}},
        {"relative paths made absolute and normal", "--ini-file ./empty.ini", 2, {no_sections}, {"/./"}},
        {"settings check with the identity server out of reach, answered at once",
         "--check --ini-file good.ini",
         2,
         {"ok      settings: {home}/good.ini: section [http://127.0.0.1:9^1]",
          "\nFAILED  token: client c at http://127.0.0.1:9/realms/r/protocol/openid-connect/token, proxy none: ",
          "\nThe settings check failed.\n"},
         {"s3cr3t", "broker"}},
    };
    const auto with_home = [this](std::string text) {
        // Each search starts again from the beginning, which ends only because the home path does
        // not itself contain {home}. The 6 below is the length of that marker.
        for (auto at = text.find("{home}"); at != std::string::npos; at = text.find("{home}")) {
            text.replace(at, 6, home_.path().string());
        }
        return text;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto outcome = run(with_home(c.args));
        // Standard output comes first, then standard error. A fragment that begins with a line
        // break matches only at the start of a line that has another before it.
        const std::string output = outcome.out + outcome.err;
        EXPECT_EQ(outcome.status, c.status) << output;
        for (const auto& fragment : c.present) EXPECT_NE(output.find(with_home(fragment)), std::string::npos) << output;
        // The marker is replaced here too; left as it stands, {home} would never occur in the
        // output and the check would pass for nothing.
        for (const auto& fragment : c.absent) EXPECT_EQ(output.find(with_home(fragment)), std::string::npos) << output;
    }
}

}  // namespace
