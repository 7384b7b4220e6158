/*
 * Turns the process's arguments into a CommandLineOptions, or into an exit code when the run ends
 * at the command line. The words before the first "--" are kept, a version request is answered at
 * once, and the rest goes through CLI11, which checks the values and stores them as text in a
 * RawOptions. Conversion to typed options comes last and relies on those checks having passed. The
 * stand-alone help text is built from the same option definitions, so it matches what the parser
 * accepts.
 */
#include "lumora/run_agent/cli.hpp"

#include <charconv>
#include <filesystem>
#include <iostream>
#include <unistd.h>

#include <CLI/CLI.hpp>

namespace lumora::run_agent {
namespace fs = std::filesystem;

namespace {

// A help text: a line break, each paragraph followed by a blank line, and a closing " " paragraph.
std::string help(std::initializer_list<std::string> paragraphs) {
    // For paragraphs "A" and "B" the result is "\nA\n\nB\n\n \n\n". HelpFormatter later trims the
    // tail but keeps the leading line break, which makes the text start below the option's name.
    std::string text = "\n";
    for (const auto& paragraph : paragraphs) text += paragraph + "\n\n";
    return text + " \n\n";
}

std::string with_default(const std::string& value) { return "[default: " + value + "]"; }

bool is_writable([[maybe_unused]] const fs::path& path) {
#ifdef _WIN32
    return true;  // the ACL check happens when the folder is used
#else
    // access() answers for the real user ID of the process, not the effective one, and creates
    // nothing.
    return ::access(path.c_str(), W_OK) == 0;
#endif
}

// Validators return the text of the refusal, or "" for an accepted value.
std::string existing_file(std::string& value) {
    // The error_code overloads keep a failed lookup from throwing a filesystem exception out of
    // the validator.
    std::error_code ec;
    if (!fs::exists(value, ec)) return "File '" + value + "' does not exist.";
    if (fs::is_directory(value, ec)) return "File '" + value + "' is a directory.";
    return {};
}

// Looser than existing_file: a path that does not exist is accepted here, and only a directory is
// refused.
std::string not_a_directory(std::string& value) {
    std::error_code ec;
    return fs::is_directory(value, ec) ? "File '" + value + "' is a directory." : std::string();
}

std::string writable_folder(std::string& value) {
    std::error_code ec;
    // A folder that does not exist yet passes without a check of its parent, and it is not created
    // here.
    if (!fs::exists(value, ec)) return {};
    if (!fs::is_directory(value, ec)) return "Directory '" + value + "' is a file.";
    if (!is_writable(value)) return "Directory '" + value + "' is not writable.";
    return {};
}

std::string whole_number(std::string& value) {
    std::string text = value;
    // std::from_chars takes neither leading blanks nor a plus sign, so both are removed from a
    // copy first: " +07 " becomes "07" and parses as 7. Text of blanks alone ends up empty and is
    // refused below. The refusal quotes the value as it was typed.
    text.erase(0, text.find_first_not_of(" \t"));
    text.erase(text.find_last_not_of(" \t") + 1);
    if (!text.empty() && text.front() == '+') text.erase(0, 1);
    long long number = 0;
    auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), number);
    // Comparing `end` with the end of the text refuses trailing characters: "12x" parses 12 but
    // stops at the "x". A number too large for long long is refused through `err`.
    if (text.empty() || err != std::errc() || end != text.data() + text.size()) {
        return "'" + value + "' is not a valid integer.";
    }
    value = std::to_string(number);
    return {};
}

// Builds a validator for an enum option from its parser and its members. The list for the refusal
// text is put together once, here, rather than at each check.
template <typename E>
CLI::Validator choice(std::optional<E> (*from_text)(std::string_view), std::initializer_list<E> members) {
    std::string listed;
    // The separator goes in front of each member but the first, giving the form 'A', 'B', 'C'.
    for (E member : members) listed += (listed.empty() ? "" : ", ") + std::string("'") + std::string(to_text(member)) + "'";
    return CLI::Validator(
        [from_text, listed](std::string& value) {
            // The lambda holds the parser and the finished list by value, because the `members`
            // array no longer exists when a value is checked.
            auto member = from_text(value);
            if (!member) return "'" + value + "' is not one of " + listed + ".";
            value = std::string(to_text(*member));  // case-insensitive input, canonical text onwards
            return std::string();
        },
        "", "choice");
}

// Wraps a plain function as a CLI11 validator; `func` returns the refusal text, and an empty
// result means the value is accepted.
CLI::Validator check(std::string (*func)(std::string&), const char* name) {
    return CLI::Validator([func](std::string& value) { return func(value); }, "", name);
}

// Built once at namespace scope; check() takes its validator by value, so each app gets its own
// copy.
const CLI::Validator GUI_CHOICE = choice(gui_option_from_text, {GuiOptions::true_, GuiOptions::false_});
const CLI::Validator LEVEL_CHOICE =
    choice(log_level_from_text, {LogLevelOptions::trace, LogLevelOptions::debug, LogLevelOptions::info,
                                 LogLevelOptions::warning, LogLevelOptions::error});
const CLI::Validator SERVICE_CHOICE =
    choice(service_option_from_text, {ServiceOptions::install, ServiceOptions::start, ServiceOptions::stop,
                                      ServiceOptions::remove, ServiceOptions::restart});

// The raw option values, all as text; converted once parsing has succeeded.
struct RawOptions {
    // CLI11 writes through references to these fields, so the object must stay in place until
    // parsing is over. An empty string here does not show whether the option was given; the app's
    // count does.
    std::string ini_file, host_url, env_id, suite_root, gui, drive_port, qte, git, log_level, log_folder,
        win_service, service_name, service_desc;
    bool version = false;
    bool run_as_service = false;
};

// Replaces CLI11's own rendering of the option column and the description, so that the prepared
// paragraphs appear with their line breaks.
class HelpFormatter final : public CLI::Formatter {
public:
    HelpFormatter() { column_width(32); }
    std::string make_option_opts(const CLI::Option* opt) const override {
        // A type size of 0 marks a flag, which takes no value and so shows no type. For the others
        // only the type name is printed, without the extras CLI11 would add, such as REQUIRED.
        return opt->get_type_size() == 0 ? std::string() : " " + opt->get_type_name();
    }
    // The paragraphs as they are, without the closing blank paragraph, and a blank line after them.
    std::string make_option_desc(const CLI::Option* opt) const override {
        // Trimming "\nA\n\nB\n\n \n\n" leaves "\nA\n\nB", and one line break is added because the
        // text spans lines. A one-line description, such as that of --git, comes back without it.
        // For an empty description, npos + 1 wraps to 0 and the erase does nothing.
        std::string text = opt->get_description();
        text.erase(text.find_last_not_of(" \n") + 1);
        return text.find('\n') == std::string::npos ? text : text + "\n";
    }
};

// Shared by help_text and parse_command_line, so a new option added here reaches both. It must
// also be copied in to_options, or its value is lost after parsing.
void define_options(CLI::App& app, RawOptions& raw) {
    constexpr bool windows = PLATFORM_NAME == "win32";
    // The three service options are defined on every platform; only the help group they belong to
    // depends on it.
    const std::string service_group = windows ? "Options" : "";
    // This replaces CLI11's default help flag, so the short form -h is not defined.
    app.set_help_flag("--help", "Show this message and exit.");
    // Here and below, the defaults and ENV_VAR names are help text only. The parser neither fills
    // in a default nor reads the environment, so a value option left out stays unset in the
    // result.
    app.add_option("--ini-file", raw.ini_file,
                   help({"The location of the .ini file downloaded from the ZAT server.",
                         with_default(default_ini_path().string()), "ENV_VAR: ZAT_AGENT_INI_FILE"}))
        ->type_name("FILE")->check(check(existing_file, "FILE"));
    app.add_option("--host-url", raw.host_url,
                   help({"The URL of the ZAT server.",
                         "Use this parameter in conjunction with --env-id to select the\n"
                         "appropriate section of the environment settings (.ini) file.",
                         "If not specified, uses the first section in the .ini file.", "ENV_VAR: ZAT_HOST_URL"}))
        ->type_name("TEXT");
    app.add_option("--env-id", raw.env_id,
                   help({"The ID of the execution environment on the ZAT server.",
                         "Use this parameter in conjunction with --host-url to select the\n"
                         "appropriate section of the environment settings (.ini) file.",
                         "If not specified, uses the first section in the .ini file.", "ENV_VAR: ZAT_EXEC_ENV_ID"}))
        ->type_name("INTEGER")->check(check(whole_number, "INTEGER"));
    app.add_option("--suite-root", raw.suite_root,
                   help({"The folder used to store downloaded suites.", with_default(default_suite_root().string()),
                         "ENV_VAR: TANDRO_SUITE_ROOT"}))
        ->type_name("DIRECTORY")->check(check(writable_folder, "DIRECTORY"));
    app.add_option("--gui", raw.gui,
                   help({"Specifies whether or not to display the Lumora Functional UI.", with_default("False")}))
        ->type_name("[True|False]")->check(GUI_CHOICE);
    app.add_option("--drive-port", raw.drive_port,
                   help({"The port Lumora Functional will use to listen for Tandro commands.",
                         "If not specified, it will use a randomly assigned free port.", "ENV_VAR: TANDRO_PORT"}))
        ->type_name("INTEGER")->check(check(whole_number, "INTEGER"));
    app.add_option("--qte", raw.qte,
                   help({"The location of Lumora Functional.", with_default(default_qte_path().string()),
                         "ENV_VAR: TANDRO_EXEC"}))
        ->type_name("FILE")->check(check(existing_file, "FILE"));
    app.add_option("--git", raw.git, "The full path of the git executable to use")
        ->type_name("FILE")->check(check(not_a_directory, "FILE"));
    app.add_option("--log-level", raw.log_level, help({"The logging level.", with_default("INFO")}))
        ->type_name("[TRACE|DEBUG|INFO|WARNING|ERROR]")->check(LEVEL_CHOICE);
    app.add_option("--log-folder", raw.log_folder,
                   help({"The folder used to store log files.", with_default(default_log_folder().string()),
                         "ENV_VAR: ZAT_AGENT_LOG_FOLDER"}))
        ->type_name("DIRECTORY")->check(check(writable_folder, "DIRECTORY"));
    // A plain --version is answered before the parser runs; this entry makes it appear in the
    // help, with the version text as its description.
    app.add_flag("--version", raw.version, VERSION_STR);
    app.add_option("--win-service", raw.win_service,
                   help({"ZAT Run Agent as a Windows Service control options.",
                         "Use this parameter in conjunction with --service-name to specify\n"
                         "the target Run Agent Windows Service's display name.",
                         "[default target service name: " + std::string(DEFAULT_SERVICE_NAME) + "]"}))
        ->type_name("[INSTALL|START|STOP|REMOVE|RESTART]")->check(SERVICE_CHOICE)->group(service_group);
    app.add_option("--service-name", raw.service_name,
                   help({"The display name of the installed Windows Service.",
                         "Use this parameter in conjunction with --win-service to\n"
                         "specify the target Run Agent Windows Service's display name.",
                         with_default(std::string(DEFAULT_SERVICE_NAME))}))
        ->type_name("TEXT")->group(service_group);
    app.add_option("--service-desc", raw.service_desc,
                   help({"The description of the installed Windows Service.",
                         "Use this parameter in conjunction with --win-service\n"
                         "to set the service description.",
                         with_default(std::string(DEFAULT_SERVICE_DESC))}))
        ->type_name("TEXT")->group(service_group);
    // The "!" makes the second name a negated form of the same flag, so --no-run-as-service stores
    // false.
    app.add_flag("--run-as-service,!--no-run-as-service", raw.run_as_service)->group("");
}

std::optional<std::string> text_option(const CLI::App& app, const char* name, const std::string& value) {
    // The count, not the text, decides: an option given with an empty value yields an empty
    // string, while one left out yields nullopt.
    return app.count(name) ? std::optional<std::string>(value) : std::nullopt;
}

std::optional<long long> number_option(const CLI::App& app, const char* name, const std::string& value) {
    // std::stoll throws on text without a number, so an option read this way needs the
    // whole_number check in define_options.
    return app.count(name) ? std::optional<long long>(std::stoll(value)) : std::nullopt;
}

// Call this only after a successful parse, because the conversions below expect text that the
// validators have accepted.
CommandLineOptions to_options(const CLI::App& app, const RawOptions& raw) {
    CommandLineOptions options;
    options.ini_file = text_option(app, "--ini-file", raw.ini_file);
    options.host_url = text_option(app, "--host-url", raw.host_url);
    options.env_id = number_option(app, "--env-id", raw.env_id);
    options.suite_root = text_option(app, "--suite-root", raw.suite_root);
    // The validator accepted the text with this same parser function, so a given option yields a
    // member here too.
    if (app.count("--gui")) options.gui = gui_option_from_text(raw.gui);
    options.drive_port = number_option(app, "--drive-port", raw.drive_port);
    options.qte = text_option(app, "--qte", raw.qte);
    options.git = text_option(app, "--git", raw.git);
    if (app.count("--log-level")) options.log_level = log_level_from_text(raw.log_level);
    options.log_folder = text_option(app, "--log-folder", raw.log_folder);
    if (app.count("--win-service")) options.win_service = service_option_from_text(raw.win_service);
    options.service_name = text_option(app, "--service-name", raw.service_name);
    options.service_desc = text_option(app, "--service-desc", raw.service_desc);
    // Unlike the others, this option has no unset state: leaving it out reads as false.
    options.run_as_service = raw.run_as_service;
    return options;
}

std::string program_name_of(const std::vector<std::string>& argv) {
    // Only the file name is shown to the user: "/opt/agent/run_agent" gives "run_agent". The
    // fallback covers an empty argument list.
    return argv.empty() ? "run_agent" : fs::path(argv.front()).filename().string();
}

// The words the parser sees: those before the first "--" (the rest belongs to the engine).
std::vector<std::string> agent_words(const std::vector<std::string>& argv) {
    std::vector<std::string> words;
    // Index 0 is the program itself. From {"run_agent", "--gui", "true", "--", "--version"} this
    // keeps "--gui" and "true", so a --version meant for the engine does not trigger the agent's
    // own.
    for (std::size_t i = 1; i < argv.size() && argv[i] != "--"; ++i) words.push_back(argv[i]);
    return words;
}

void print_usage_error(const std::string& program, const std::string& message) {
    // Usage errors go to standard error, while the help and the version go to standard output.
    std::cerr << "Usage: " << program << " [OPTIONS]\nTry '" << program << " --help' for help.\n\nError: "
              << message << "\n";
}

}  // namespace

// Gives a problem found outside the parser the same form as the parser's own errors.
void report_usage_error(const std::vector<std::string>& argv, const std::string& message) {
    print_usage_error(program_name_of(argv), message);
}

std::string help_text(const std::string& program_name) {
    CLI::App app("", program_name);
    RawOptions raw;
    define_options(app, raw);
    app.formatter(std::make_shared<HelpFormatter>());
    // Nothing is parsed; the app exists only to render its definitions.
    return app.help();
}

// The result holds either the options to run with or, when there are none, the code the process
// should exit with.
ParsedCommandLine parse_command_line(const std::vector<std::string>& argv) {
    const std::string program = program_name_of(argv);
    std::vector<std::string> words = agent_words(argv);
    // The version is answered before any value is checked, so it works even with other bad options.
    if (std::find(words.begin(), words.end(), "--version") != words.end()) {
        std::cout << VERSION_STR << std::endl;
        return {std::nullopt, static_cast<int>(ExitCode::SUCCESS)};
    }
    CLI::App app("", program);
    RawOptions raw;
    define_options(app, raw);
    // Words the parser does not know are collected instead of raising an error, so an unknown
    // option does not end the run.
    app.allow_extras();
    app.formatter(std::make_shared<HelpFormatter>());
    std::reverse(words.begin(), words.end());  // CLI11 takes its input in reverse order
    try {
        // The help request and the validation error both derive from CLI::ParseError, so their
        // handlers must stay ahead of the general one, which would otherwise report a request for
        // help as a usage error.
        app.parse(words);
    } catch (const CLI::CallForHelp&) {
        std::cout << app.help();
        return {std::nullopt, static_cast<int>(ExitCode::SUCCESS)};
    } catch (const CLI::ValidationError& e) {
        // CLI11 puts the option's name first in this message, so the line reads "Invalid value for
        // --env-id: 'x' is not a valid integer."
        print_usage_error(program, std::string("Invalid value for ") + e.what());
        return {std::nullopt, static_cast<int>(ExitCode::ERROR)};
    } catch (const CLI::ParseError& e) {
        // Reached by the other parse failures, such as an option whose value is missing.
        print_usage_error(program, e.what());
        return {std::nullopt, static_cast<int>(ExitCode::ERROR)};
    }
    return {to_options(app, raw), static_cast<int>(ExitCode::SUCCESS)};
}

}  // namespace lumora::run_agent
