/*
 * Runs command lines through parse_command_line and compares the options, the exit status and the
 * captured console text with what is expected, then checks the wording and the layout of the help.
 * Parsing cases go through parse, which puts the program name in front and captures both streams,
 * or through options_of, which also expects success and hands back the options alone. The help
 * cases call help_text and format_help directly, so they depend on no arguments.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "lumora/run_agent/common/constants.hpp"
#include "lumora/run_agent/startup/cli.hpp"
#include "lumora/run_agent/startup/help_layout.hpp"
#include "support/common/temp_dir.hpp"

namespace {
using namespace lumora::run_agent;
using Args = std::vector<std::string>;

// The result carries options on success; without options its exit_status tells a refusal (2) from
// a finished help or version request (0). The two strings hold what was printed during that one
// call.
struct Parsed {
    ParsedCommandLine result;
    std::string out;
    std::string err;
};

// Takes the words by value because the program name is inserted in front of them; callers pass the
// arguments alone. Both captures have to be ended before the next call, since GoogleTest allows
// one capturer per stream at a time.
Parsed parse(Args words) {
    words.insert(words.begin(), "run_agent");
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    auto parsed = parse_command_line(words);
    std::string out = testing::internal::GetCapturedStdout();
    return {std::move(parsed), std::move(out), testing::internal::GetCapturedStderr()};
}

// A refused command line is recorded as a failure together with the printed error, but the case
// goes on: value_or supplies default options, so an empty optional is never dereferenced.
CommandLineOptions options_of(const Args& words) {
    auto parsed = parse(words);
    EXPECT_TRUE(parsed.result.options) << parsed.err;
    return parsed.result.options.value_or(CommandLineOptions{});
}

TEST(CommandLine, AcceptsChoicesInAnyCaseAndCollectsUnknownWords) {
    test_support::TempDir dir;
    // The file has to exist, because --ini-file refuses a missing one. Its content plays no part
    // here, so an empty file will do.
    test_support::write_file(dir / "a.ini", "");
    // The misspelled --log-levle is not recognised, so the DEBUG after it is a stray word and not
    // a level; the level comes from the later --log-level. The words after "--" are left alone:
    // the second --gui neither replaces tRUE, nor fails on "bad", nor shows up among the unknown
    // words.
    const auto o = options_of({"--gui", "tRUE", "--log-levle", "DEBUG", "-h", "stray", "--log-level", "warning",
                               "--env-id", "007", "--drive-port=0", "--ini-file", (dir / "a.ini").string(),
                               "--win-service", "stop", "--", "--gui", "bad"});
    EXPECT_EQ(o.gui, GuiOptions::true_);
    EXPECT_EQ(o.log_level, LogLevelOptions::warning);
    // Leading zeros are accepted, so 007 gives 7. The next check covers the form with an equals
    // sign and shows that port 0 is not refused.
    EXPECT_EQ(o.env_id, 7);
    EXPECT_EQ(o.drive_port, 0);
    EXPECT_EQ(o.win_service, ServiceOptions::stop);
    EXPECT_FALSE(o.host_url);
    EXPECT_FALSE(o.run_as_service);
    EXPECT_FALSE(o.check);
    // Unknown words keep the order in which they were typed. There is no short form of --help: -h
    // is collected like the others.
    EXPECT_EQ(o.unknown_words, (Args{"--log-levle", "DEBUG", "-h", "stray"}));
    EXPECT_TRUE(options_of({"--run-as-service"}).run_as_service);
    EXPECT_TRUE(options_of({"--check"}).check);
}

// Wrapper scripts append overrides: the last value counts, and an earlier bad one does not matter.
TEST(CommandLine, TheLastValueOfARepeatedOptionWins) {
    const auto o = options_of({"--log-level", "DEBUG", "--env-id", "seven", "--gui", "True", "--run-as-service",
                               "--log-level", "error", "--env-id", "8", "--gui", "false", "--no-run-as-service",
                               "--host-url", "http://a", "--host-url=http://b"});
    EXPECT_EQ(o.log_level, LogLevelOptions::error);
    EXPECT_EQ(o.env_id, 8);
    EXPECT_EQ(o.gui, GuiOptions::false_);
    EXPECT_FALSE(o.run_as_service);
    EXPECT_EQ(o.host_url, "http://b");
}

TEST(CommandLine, AnEmptyValueAfterEqualsCountsAsNotGivenAndTakesNoOtherWord) {
    // The word after "--host-url=" must not be taken as the URL. If it were, --env-id would vanish
    // and 3 would be left over as an unknown word. An empty --ini-file= is not checked for
    // existence either.
    const auto o = options_of({"--host-url=", "--env-id", "3", "--ini-file="});
    EXPECT_FALSE(o.host_url);
    EXPECT_FALSE(o.ini_file);
    EXPECT_EQ(o.env_id, 3);
    EXPECT_TRUE(o.unknown_words.empty());
}

// Unlike the other options, an empty proxy is a value: no proxy, whatever the environment says.
TEST(CommandLine, AnEmptyProxyCountsAndTheLogFormatIsAChoice) {
    // An optional that holds "" equals "", while an absent one does not, so these lines tell an
    // empty proxy from a missing one. The check with no arguments below asks for absence in the
    // same way.
    EXPECT_EQ(options_of({"--proxy", ""}).proxy, "");
    EXPECT_EQ(options_of({"--proxy="}).proxy, "");
    EXPECT_EQ(options_of({"--proxy", "http://proxy.example:3128"}).proxy, "http://proxy.example:3128");
    EXPECT_FALSE(options_of({}).proxy);
    EXPECT_EQ(options_of({"--log-format", "JSON"}).log_format, platform::log::RecordLayout::json);
    // The parser leaves the format absent when it is not given; the default "text" appears only in
    // the help.
    EXPECT_FALSE(options_of({}).log_format);
}

TEST(CommandLine, RefusesBadValuesWithStatusTwoAndAPlainMessage) {
    test_support::TempDir dir;
    // A plain file is the wrong kind of path for the folder options, and the temporary folder is
    // the wrong kind for the file options.
    test_support::write_file(dir / "file", "");
    // Each row pairs arguments with the start of the expected message. Some rows stop early, for
    // instance after "Directory '", and leave the rest of the text open.
    const std::vector<std::pair<Args, std::string>> refused = {
        {{"--ini-file", (dir / "missing.ini").string()},
         "Invalid value for --ini-file: File '" + (dir / "missing.ini").string() + "' does not exist."},
        {{"--ini-file", dir.path().string()},
         "Invalid value for --ini-file: File '" + dir.path().string() + "' is a directory."},
        {{"--qte", (dir / "missing").string()}, "Invalid value for --qte: File '"},
        {{"--env-id", "seven"}, "Invalid value for --env-id: 'seven' is not a valid integer."},
        {{"--drive-port", "80.5"}, "Invalid value for --drive-port: '80.5' is not a valid integer."},
        {{"--gui", "yes"}, "Invalid value for --gui: 'yes' is not one of 'True', 'False'."},
        {{"--log-level", "VERBOSE"}, "Invalid value for --log-level: 'VERBOSE' is not one of 'TRACE', 'DEBUG',"},
        {{"--win-service", "pause"}, "Invalid value for --win-service: 'pause' is not one of 'INSTALL',"},
        {{"--git", dir.path().string()}, "Invalid value for --git: File '" + dir.path().string() + "' is a directory."},
        {{"--suite-root", (dir / "file").string()}, "Invalid value for --suite-root: Directory '"},
        {{"--log-folder", (dir / "file").string()}, "Invalid value for --log-folder: Directory '"},
        {{"--log-level", "INFO", "--env-id"}, "Missing value for --env-id."},
        {{"--check=maybe"}, "Invalid value for --check: 'maybe' is not a flag value."},
        {{"--log-format", "xml"}, "Invalid value for --log-format: 'xml' is not one of 'text', 'json'."},
    };
    for (const auto& [words, message] : refused) {
        const auto parsed = parse(words);
        EXPECT_FALSE(parsed.result.options) << words[0];
        EXPECT_EQ(parsed.result.exit_status, 2) << words[0];
        EXPECT_TRUE(parsed.err.starts_with("Usage: run_agent [OPTIONS]")) << parsed.err;
        // The newline in front ties "Error: " to the start of a line below the usage text, so a
        // match in the middle of a line does not count.
        EXPECT_NE(parsed.err.find("\nError: " + message), std::string::npos) << parsed.err;
    }
}

TEST(CommandLine, HelpAndVersionWinOverEveryOtherWordBeforeTheDoubleDash) {
    // The first of the two eager options decides: --help --version prints the usage, --version
    // --help prints the version. A missing file or a bad number in front of them is not reported,
    // and the status is 0 where it would otherwise be 2.
    const std::vector<std::pair<Args, std::string>> eager = {
        {{"--ini-file", "/does/not/exist", "--version"}, VERSION_STR + "\n"},
        {{"--env-id", "abc", "--help"}, "Usage: run_agent [OPTIONS]"},
        {{"--help", "--version"}, "Usage: run_agent [OPTIONS]"},
        {{"--gui", "maybe", "--version", "--help"}, VERSION_STR + "\n"},
    };
    for (const auto& [words, output] : eager) {
        const auto parsed = parse(words);
        EXPECT_FALSE(parsed.result.options) << words.back();
        EXPECT_EQ(parsed.result.exit_status, 0) << words.back();
        EXPECT_TRUE(parsed.out.starts_with(output)) << parsed.out;
        EXPECT_EQ(parsed.err, "");
    }
    // After "--" the words belong to the engine.
    EXPECT_TRUE(parse({"--", "--version", "--help"}).result.options);
}

TEST(CommandLine, HelpShowsEveryParagraphInOrder) {
    const std::string help = help_text("run_agent");
    // Each row holds a label followed by pieces of its description, in the order they have on the
    // screen. The pieces need not be whole lines.
    const std::vector<std::vector<std::string>> options = {
        {"--ini-file FILE", "The location of the .ini file downloaded from the ZAT server.",
         "[default: ", ".lumoraZAT.ini]", "ENV_VAR: ZAT_AGENT_INI_FILE"},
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
        {"--log-format [text|json]", "The layout of the log records", "[default: text]", "ENV_VAR: ZAT_LOG_FORMAT"},
        {"--proxy URL", "The HTTP proxy for every connection", "NO_PROXY", "ENV_VAR: ZAT_PROXY"},
        {"--status-address HOST:PORT", "Serves the agent's health (GET /healthz)", "(GET /metrics)",
         "If not specified, no endpoint is served.", "ENV_VAR: ZAT_STATUS_ADDRESS"},
        {"--check", "Check the settings"},
        {"--version", VERSION_STR},
        {"--help", "Show this message and exit."},
    };
    // The position is carried across all options, so a text that exists only further up counts as
    // missing. ASSERT ends the case at the first miss, because a search from npos would make every
    // later one fail too.
    std::size_t position = 0;
    for (const auto& paragraphs : options) {
        for (const auto& paragraph : paragraphs) {
            const auto found = help.find(paragraph, position);
            ASSERT_NE(found, std::string::npos) << "missing or out of order: " << paragraph << "\n" << help;
            position = found;
        }
    }
    // The service flag is accepted by the parser but kept out of the help. --win-service has to be
    // absent everywhere but on win32, where nothing is asserted about it.
    EXPECT_EQ(help.find("run-as-service"), std::string::npos);
    if (PLATFORM_NAME != "win32") {
        EXPECT_EQ(help.find("--win-service"), std::string::npos);
    }
}

// Read line by line: the layout a console user sees.
TEST(HelpLayout, DescriptionsBesideLabelsWrappedWithoutTrailingSpaces) {
    // A single word as wide as the whole screen cannot fit beside its label, yet it must stay
    // uncut on the label's line.
    const std::string long_word(HELP_WIDTH, 'x');
    const std::string help = format_help(
        "Usage: prog", "Summary.",
        {{"--short", "First paragraph.\nSecond paragraph, long enough to be wrapped: " + std::string(60, 'a') + " b c"},
         {"--a-label-that-leaves-no-room VALUE", "Below the label."},
         {"--path", long_word}});
    // A newline in a description starts a new paragraph in the same column. The 60 letters do not
    // fit behind "wrapped:", so they move to the next line and the space at the break is dropped.
    // A label that reaches into the description column pushes its text down a line.
    EXPECT_EQ(help,
              "Usage: prog\n\nSummary.\n\nOptions:\n"
              "  --short                 First paragraph.\n"
              "                          Second paragraph, long enough to be wrapped:\n"
              "                          " +
                  std::string(60, 'a') +
                  " b c\n"
                  "\n"
                  "  --a-label-that-leaves-no-room VALUE\n"
                  "                          Below the label.\n"
                  "\n"
                  "  --path                  " +
                  long_word + "\n");
    std::istringstream lines(help_text("run_agent"));
    std::string line;
    while (std::getline(lines, line)) {
        EXPECT_FALSE(line.ends_with(' ')) << "[" << line << "]";
        if (line.find('/') == std::string::npos) {  // paths are not cut
            EXPECT_LE(line.size(), HELP_WIDTH) << line;
        }
    }
    const std::string help_screen = help_text("run_agent");
    // Three newlines in a row would be two blank lines, so entries are at most one blank line
    // apart. The text ends with the last sentence and a single newline.
    EXPECT_EQ(help_screen.find("\n\n\n"), std::string::npos);
    EXPECT_TRUE(help_screen.ends_with(".\n")) << help_screen;
}

}  // namespace
