/*
 * Checks the steps that turn arguments, environment variables and the settings file into settings.
 * get_arg_value picks one value from three sources, parse_extra_qte_args cuts out the words meant
 * for the engine, and parse_ini_file selects a section, applies overrides and requires certain
 * keys. Cases set variables through ScopedEnv and look for warnings through LogCapture, and both
 * have to be in place before the call under test.
 */
#include <gtest/gtest.h>

#include "lumora/run_agent/common/agent_logger.hpp"
#include "lumora/run_agent/common/exceptions.hpp"
#include "lumora/run_agent/startup/settings_resolution.hpp"
#include "support/common/log_capture.hpp"
#include "support/common/scoped_env.hpp"
#include "support/common/temp_dir.hpp"

namespace {
using namespace lumora::run_agent;
using test_support::LogCapture;
using test_support::ScopedEnv;

// One row of the table below. An env of nullopt means the variable is unset, which differs from a
// variable set to "". The default is "dflt" in every row, so that text in expected means neither
// source counted.
struct ArgCase {
    const char* name;
    CliValue cli;
    std::optional<std::string> env;
    std::optional<std::string> expected;
    bool warns;
};

class GetArgValue : public testing::TestWithParam<ArgCase> {};

TEST_P(GetArgValue, CommandLineThenEnvironmentThenDefault) {
    const auto& c = GetParam();
    ScopedEnv env("ZAT_TEST_SETTING", c.env);
    LogCapture capture({"run_agent"});
    EXPECT_EQ(get_arg_value(c.cli, "--drive-port", std::string("ZAT_TEST_SETTING"), std::string("dflt")), c.expected);
    // The option is passed in as --drive-port, but the warning names it without the dashes.
    const bool warned = capture.contains(
        "WARNING Setting [drive-port] is passed from both CLI args and env var(ZAT_TEST_SETTING). Using [drive-port] "
        "setting from command line argument");
    // Compared in both directions, so a warning where only one source counts is a failure too.
    EXPECT_EQ(warned, c.warns);
}

// A command line value of 0 or "" counts as not given: 0 with the variable at 4711 yields "4711",
// and without a warning, because only one source is left. Numbers come back as text, 7 as "7". The
// row names become part of the test names, so they must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Table, GetArgValue,
                         testing::Values(ArgCase{"cli_only", CliValue(std::string("a")), std::nullopt, "a", false},
                                         ArgCase{"cli_and_env", CliValue(std::string("a")), "b", "a", true},
                                         ArgCase{"env_only", CliValue(), "b", "b", false},
                                         ArgCase{"empty_env_is_unset", CliValue(), "", "dflt", false},
                                         ArgCase{"neither", CliValue(), std::nullopt, "dflt", false},
                                         ArgCase{"zero_counts_as_not_given", CliValue(0LL), "4711", "4711", false},
                                         ArgCase{"empty_text_counts_as_not_given", CliValue(std::string()),
                                                 std::nullopt, "dflt", false},
                                         ArgCase{"number_becomes_text", CliValue(7LL), std::nullopt, "7", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Paths reach the engine and messages as the folder they name, whatever the working folder is.
TEST(GetArgValue, WithoutVariableOrDefaultStaysAbsentAndPathsComeBackNormalAndAbsolute) {
    EXPECT_EQ(get_arg_value(CliValue(), "host-url", std::nullopt, std::nullopt), std::nullopt);
    const auto cwd = std::filesystem::current_path();
    // In "/var/./logs//old/../" the dot and the double slash vanish, "old" is cancelled by the
    // dots after it and the last slash is dropped, which leaves /var/logs. The root alone keeps
    // its slash. Relative names are resolved against the working folder, so "../x.ini" lands in
    // its parent.
    const std::vector<std::pair<std::string, std::string>> paths = {
        {"/var/logs/", "/var/logs"},           {"/", "/"},
        {"/var/./logs//old/../", "/var/logs"}, {"./live.ini", (cwd / "live.ini").string()},
        {"logs/", (cwd / "logs").string()},    {"../x.ini", (cwd.parent_path() / "x.ini").string()},
    };
    for (const auto& [given, expected] : paths) {
        // The last argument marks the value as a path; without it the text is not expected to be
        // normalised.
        EXPECT_EQ(get_arg_value(CliValue(given), "log-folder", std::nullopt, std::nullopt, true), expected) << given;
    }
    // A path from the environment gets the same treatment as one from the command line.
    ScopedEnv env("ZAT_TEST_SETTING", "./from-env.ini");
    EXPECT_EQ(get_arg_value(CliValue(), "ini-file", std::string("ZAT_TEST_SETTING"), std::nullopt, true),
              (cwd / "from-env.ini").string());
}

TEST(ParseExtraQteArgs, EverythingAfterTheFirstDoubleDash) {
    using V = std::vector<std::string>;
    EXPECT_EQ(parse_extra_qte_args(V{"run_agent", "--gui", "True"}), V{});
    // Only the first "--" separates. The second one is handed on, and so is --ini-file, although
    // the agent has an option of that name.
    EXPECT_EQ(parse_extra_qte_args(V{"run_agent", "--x", "--", "-a", "--", "--ini-file", "f"}),
              (V{"-a", "--", "--ini-file", "f"}));
    EXPECT_EQ(parse_extra_qte_args(V{"run_agent", "--"}), V{});
}

// The settings file: section selection, required keys and environment overrides.
class ParseIniFile : public testing::Test {
protected:
    // Replaces the text of an earlier write, so one case can go through several files at the same
    // path.
    std::filesystem::path write(const std::string& text) {
        test_support::write_file(file_, text);
        return file_;
    }
    // A section with every required key. Cases use env_name to tell which section was selected,
    // and the closing newline lets them append another section or a further key.
    static std::string section(const std::string& name, const std::string& env_name = "env") {
        return "[" + name +
               "]\nhost_url = http://h\ntoken_url = http://id/realms/r/protocol/openid-connect/token\n"
               "env_id = 7\nenv_name = " +
               env_name + "\nqte_client_id = c\nqte_client_secret = s\n";
    }
    // Gives the text of the failure, or "no failure" when the parse succeeds, so an unexpected
    // success shows up in the comparison. It reads file_ at the time of the call, which lets a
    // case point it elsewhere.
    std::string message_of(const std::optional<std::string>& host, const std::optional<std::string>& id) {
        try {
            parse_ini_file(file_, host, id);
        } catch (const std::exception& e) {
            return e.what();
        }
        return "no failure";
    }

    test_support::TempDir dir_;
    // Built from dir_, so it has to be declared after it.
    std::filesystem::path file_ = dir_ / "agent.ini";
    // None of the override variables may leak in from the machine running the tests.
    ScopedEnv e1_{"ZAT_HOST_URL", std::nullopt}, e2_{"ZAT_TOKEN_URL", std::nullopt},
        e3_{"ZAT_QTE_CLIENT_ID", std::nullopt}, e4_{"ZAT_QTE_CLIENT_SECRET", std::nullopt},
        e5_{"ZAT_EXEC_ENV_ID", std::nullopt}, e6_{"ZAT_EXEC_ENV_NAME", std::nullopt};
};

TEST_F(ParseIniFile, SelectsTheSectionOfBothSelectorsOrElseTheFirst) {
    write(section("http://h^7", "first") + section("http://h^007", "padded") + section("http://H^7", "upper"));
    EXPECT_EQ(parse_ini_file(file_, std::nullopt, std::nullopt).at("env_name"), "first");
    EXPECT_EQ(parse_ini_file(file_, "http://h//", "7").at("env_name"), "first");
    EXPECT_EQ(parse_ini_file(file_, "http://h", "007").at("env_name"), "padded");
    EXPECT_EQ(parse_ini_file(file_, "http://H", "7").at("env_name"), "upper");
}

TEST_F(ParseIniFile, VerificationDefaultsOnAndOtherKeysAreKept) {
    write(section("a") + "extra = kept\n");
    const auto a = parse_ini_file(file_, std::nullopt, std::nullopt);
    // The section does not have this key, so the value comes from the parser.
    EXPECT_EQ(a.at("verify_ssl"), "1");
    EXPECT_EQ(a.at("extra"), "kept");
}

TEST_F(ParseIniFile, FailuresHaveTheirTexts) {
    const std::string f = file_.string();
    // Nothing has been written yet, so this is the message for a missing file.
    EXPECT_EQ(message_of(std::nullopt, std::nullopt), "File '" + f + "' does not exist");
    write(section("http://h^7"));
    EXPECT_EQ(message_of("http://h", "8"), f + " does not contain data for environment ID 8 on host http://h");
    // One selector alone is refused even though a section for that host exists; there is no
    // fallback to the first section.
    EXPECT_EQ(message_of("http://h/", std::nullopt),
              "--host-url and --env-id need to be used together to select the appropriate section of the "
              "environment settings(.ini) file");
    EXPECT_EQ(message_of(std::nullopt, "7"),
              "--host-url and --env-id need to be used together to select the appropriate section of the "
              "environment settings(.ini) file");
    // [DEFAULT] does not count as a section, so a file with nothing else has none to select.
    write("[DEFAULT]\nhost_url = x\n");
    EXPECT_EQ(message_of(std::nullopt, std::nullopt), f + " does not contain any sections");
    // Several required keys are missing here, and the message names just one of them, env_id.
    write("[s]\nhost_url = x\ntoken_url = y\n");
    EXPECT_EQ(message_of(std::nullopt, std::nullopt), f + " section s does not contain required option env_id");
    // A folder at the path is reported with the same text as a missing file.
    std::filesystem::create_directories(dir_ / "folder.ini");
    file_ = dir_ / "folder.ini";
    EXPECT_EQ(message_of(std::nullopt, std::nullopt), "File '" + file_.string() + "' does not exist");
}

TEST_F(ParseIniFile, DefaultSectionSuppliesRequiredKeys) {
    // The section itself lacks token_url and both client keys. Values from [DEFAULT] satisfy the
    // check for required keys and appear in the result as if they stood in the section.
    write(
        "[DEFAULT]\ntoken_url = http://t\nqte_client_id = c\nqte_client_secret = s\n"
        "[http://h^1]\nhost_url = http://h\nenv_id = 1\nenv_name = e\n");
    EXPECT_EQ(parse_ini_file(file_, std::nullopt, std::nullopt).at("token_url"), "http://t");
}

TEST_F(ParseIniFile, EnvironmentOverridesOnlyKeysTheSectionHas) {
    write(section("a"));
    ScopedEnv host("ZAT_HOST_URL", "https://other//");
    ScopedEnv secret("ZAT_QTE_CLIENT_SECRET", "");
    LogCapture capture({"run_agent"});
    const auto settings = parse_ini_file(file_, std::nullopt, std::nullopt);
    EXPECT_EQ(settings.at("host_url"), "https://other");
    EXPECT_EQ(settings.at("qte_client_secret"), "s");
    EXPECT_TRUE(capture.contains("WARNING Using [host_url] setting from env var"));
    EXPECT_FALSE(capture.contains("qte_client_secret"));

    // The section now lacks token_url. The variable set next must not fill the gap, so the parse
    // still fails on that key.
    write("[a]\nhost_url = http://h\n");
    ScopedEnv token("ZAT_TOKEN_URL", "http://t");
    const std::string message = message_of(std::nullopt, std::nullopt);
    EXPECT_EQ(message, file_.string() + " section a does not contain required option token_url");
}

TEST_F(ParseIniFile, ClientSecretsAreMaskedBeforeAnythingIsLogged) {
    // A later failure (env_name missing) must not leave them unmasked either.
    write(
        "[a]\nhost_url = http://h\ntoken_url = http://t/realms/r\nenv_id = 1\nqte_client_id = c\n"
        "qte_client_secret = file-Secret-1\n");
    // The file and the environment hold different secrets, and both have to be masked, the one
    // that is replaced as well.
    ScopedEnv secret("ZAT_QTE_CLIENT_SECRET", "env-Secret-2");
    // Created before the parse, so the lines logged during it are searched too.
    LogCapture capture({"run_agent"});
    EXPECT_NE(message_of(std::nullopt, std::nullopt).find("does not contain required option env_name"),
              std::string::npos);
    agent_logger().error("seen: file-Secret-1 env-Secret-2");
    // "Secret-" occurs in both values, so one search finds either of them left unmasked.
    EXPECT_FALSE(capture.contains("Secret-")) << capture.text();
}

}  // namespace
