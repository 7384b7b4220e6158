/*
 * Feeds word lists to the command line parser and checks the ways it can end: with options, with
 * status 2 for a bad value, or with status 0 for version and help. The parse() helper discards
 * what the parser prints, so the wording of the help is checked on help_text() instead. Path
 * options are tested against real files and folders in a temporary directory.
 */
#include <gtest/gtest.h>

#include "lumora/run_agent/cli.hpp"
#include "support/common/temp_dir.hpp"

namespace {
using namespace lumora::run_agent;
using Args = std::vector<std::string>;

ParsedCommandLine parse(Args words) {
    // The list starts with the program name, as argv does, so the tests write only the arguments.
    words.insert(words.begin(), "run_agent");
    // Both captures must be ended before parse() returns, because gtest allows one capture per
    // stream at a time and the next call starts new ones.
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    auto parsed = parse_command_line(words);
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    return parsed;
}

TEST(CommandLine, AcceptsChoicesInAnyCaseAndIgnoresUnknownWords) {
    test_support::TempDir dir;
    test_support::write_file(dir / "a.ini", "");
    // The unknown option, its value and the stray word are skipped without disturbing the options
    // after them. Both "--name value" and "--name=value" are used, and "007" is read as the
    // decimal number 7. The second --gui comes after "--", so its bad value neither causes a
    // refusal nor replaces the first.
    const auto parsed = parse({"--gui", "tRUE", "--log-level", "warning", "--unknown", "value", "stray", "--env-id",
                               "007", "--drive-port=0", "--ini-file", (dir / "a.ini").string(), "--win-service",
                               "stop", "--", "--gui", "bad"});
    ASSERT_TRUE(parsed.options);
    const auto& o = *parsed.options;
    EXPECT_EQ(o.gui, GuiOptions::true_);
    EXPECT_EQ(o.log_level, LogLevelOptions::warning);
    EXPECT_EQ(o.env_id, 7);
    EXPECT_EQ(o.drive_port, 0);
    EXPECT_EQ(o.win_service, ServiceOptions::stop);
    EXPECT_FALSE(o.host_url);
    EXPECT_FALSE(o.run_as_service);
    // This one is a flag and takes no value.
    EXPECT_TRUE(parse({"--run-as-service"}).options->run_as_service);
}

TEST(CommandLine, RefusesBadValuesWithStatusTwo) {
    test_support::TempDir dir;
    test_support::write_file(dir / "file", "");
    // A path must be of the right kind, not just exist: a folder is refused as the .ini file and a
    // plain file as the suite root. Numbers must be whole, choices must come from their set in
    // whatever case, and the last entry lacks its value altogether.
    const Args refused[] = {{"--ini-file", (dir / "missing.ini").string()},
                            {"--ini-file", dir.path().string()},
                            {"--qte", (dir / "missing").string()},
                            {"--env-id", "seven"},
                            {"--drive-port", "80.5"},
                            {"--gui", "yes"},
                            {"--log-level", "VERBOSE"},
                            {"--win-service", "pause"},
                            {"--git", dir.path().string()},
                            {"--suite-root", (dir / "file").string()},
                            {"--log-folder", (dir / "file").string()},
                            {"--env-id"}};
    for (const auto& words : refused) {
        const auto parsed = parse(words);
        EXPECT_FALSE(parsed.options) << words[0];
        // Missing options alone would also fit version and help; the status tells a refusal from
        // those.
        EXPECT_EQ(parsed.exit_status, 2) << words[0];
    }
}

TEST(CommandLine, VersionWinsOverInvalidOptionsAndHelpEndsWithZero) {
    // The .ini path would end with status 2 on its own. Status 0 shows that --version wins even
    // when it comes after the bad option.
    const auto version = parse({"--ini-file", "/does/not/exist", "--version"});
    EXPECT_FALSE(version.options);
    EXPECT_EQ(version.exit_status, 0);
    const auto help = parse({"--help"});
    EXPECT_FALSE(help.options);
    EXPECT_EQ(help.exit_status, 0);
    // After "--" the words belong to the engine, even "--version".
    EXPECT_TRUE(parse({"--", "--version"}).options);
}

TEST(CommandLine, HelpShowsEveryParagraphInOrder) {
    const std::string help = help_text("run_agent");
    // Each inner list holds pieces of one option's help in printed order. The default .ini path is
    // given as two pieces, so whatever is printed between them is not compared.
    const std::vector<std::vector<std::string>> options = {
        {"--ini-file FILE", "The location of the .ini file downloaded from the ZAT server.", "[default: ",
         ".lumoraZAT.ini]", "ENV_VAR: ZAT_AGENT_INI_FILE"},
        {"--host-url TEXT", "The URL of the ZAT server.",
         "Use this parameter in conjunction with --env-id to select the",
         "appropriate section of the environment settings (.ini) file.",
         "If not specified, uses the first section in the .ini file.", "ENV_VAR: ZAT_HOST_URL"},
        {"--env-id INTEGER", "The ID of the execution environment on the ZAT server.",
         "Use this parameter in conjunction with --host-url to select the", "ENV_VAR: ZAT_EXEC_ENV_ID"},
        {"--suite-root", "The folder used to store downloaded suites.", "ENV_VAR: TANDRO_SUITE_ROOT"},
        {"--gui", "Specifies whether or not to display the Lumora Functional UI.", "[default: False]"},
        {"--drive-port INTEGER", "The port Lumora Functional will use to listen for Tandro commands.",
         "If not specified, it will use a randomly assigned free port.", "ENV_VAR: TANDRO_PORT"},
        {"--qte FILE", "The location of Lumora Functional.", "ENV_VAR: TANDRO_EXEC"},
        {"--git FILE", "The full path of the git executable to use\n"},
        {"--log-level", "The logging level.", "[default: INFO]"},
        {"--log-folder", "The folder used to store log files.", "ENV_VAR: ZAT_AGENT_LOG_FOLDER"},
        {"--version", "Lumora ZAT Run Agent 26.2.2+8"},
    };
    std::size_t position = 0;
    for (const auto& paragraphs : options) {
        for (const auto& paragraph : paragraphs) {
            const auto found = help.find(paragraph, position);
            // Stops at the first miss, since a search from npos would make the later pieces fail
            // as well.
            ASSERT_NE(found, std::string::npos) << "missing or out of order: " << paragraph << "\n" << help;
            // The next search starts here, so text printed earlier no longer counts. That matters
            // for pieces that occur more than once, such as "[default: ".
            position = found;
        }
    }
    // The parser accepts this flag, as the first test shows, but the help leaves it out.
    EXPECT_EQ(help.find("run-as-service"), std::string::npos);
    if (PLATFORM_NAME != "win32") {
        EXPECT_EQ(help.find("--win-service"), std::string::npos);
    }
}

}  // namespace
