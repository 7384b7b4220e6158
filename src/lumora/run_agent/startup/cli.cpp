/*
 * Turns the process arguments into typed options, or into an exit status once a message has been
 * printed. The words before the first "--" are searched for help and version, which are answered
 * at once; otherwise an AgentCommand registers the options with CLI11 and parses the words into
 * raw text. The checks then run over that text and may rewrite it into canonical form, and only
 * afterwards are the typed options built, because those conversions rely on the checks having
 * passed. A refusal travels as an exception up to parse_command_line, which prints it below the
 * usage line.
 */
#include "lumora/run_agent/startup/cli.hpp"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <functional>
#include <iostream>

#include <CLI/CLI.hpp>

#include "lumora/run_agent/common/constants.hpp"
#include "lumora/run_agent/common/exceptions.hpp"
#include "lumora/run_agent/startup/default_folders.hpp"
#include "lumora/run_agent/startup/help_layout.hpp"
#include "platform/files/folder_access.hpp"
#include "platform/system/utf8_path.hpp"

namespace lumora::run_agent {
namespace fs = std::filesystem;
using platform::system::path_from_utf8;
using platform::system::path_to_utf8;

namespace {

// Joins with a single line break, so {"a", "b"} becomes "a\nb". The help layout wraps each line
// separately, which is why a break inside one of the strings also starts a new line on the screen.
std::string paragraphs(std::initializer_list<std::string> list) {
    std::string text;
    for (const auto& paragraph : list) text += (text.empty() ? "" : "\n") + paragraph;
    return text;
}

std::string with_default(const std::string& value) { return "[default: " + value + "]"; }

// A check returns the text of the refusal, or "" for an accepted value (which it may rewrite into its
// canonical form).
using Check = std::function<std::string(std::string&)>;

// The error_code overloads keep a failed file system query from throwing out of the check; the
// refusal text is the only way a check reports a problem.
std::string existing_file(std::string& value) {
    std::error_code ec;
    const fs::path path = path_from_utf8(value);
    if (!fs::exists(path, ec)) return "File '" + value + "' does not exist.";
    if (fs::is_directory(path, ec)) return "File '" + value + "' is a directory.";
    return {};
}

// A path that does not exist passes, so a bare command name such as "git" is accepted unless a
// directory of that name lies in the working directory.
std::string not_a_directory(std::string& value) {
    std::error_code ec;
    return fs::is_directory(path_from_utf8(value), ec) ? "File '" + value + "' is a directory." : std::string();
}

// A folder that is not there yet is accepted without a look at its parent; write access is tested
// only on an existing directory.
std::string writable_folder(std::string& value) {
    std::error_code ec;
    const fs::path path = path_from_utf8(value);
    if (!fs::exists(path, ec)) return {};
    if (!fs::is_directory(path, ec)) return "Directory '" + value + "' is a file.";
    if (!platform::files::may_write_into(path)) return "Directory '" + value + "' is not writable.";
    return {};
}

// Rewrites the value as plain decimal text, which number() later relies on: " +07 " is trimmed to
// "+07", loses its sign to become "07", parses as 7 and is stored as "7". A number too large for
// long long is refused through the error code of from_chars.
std::string whole_number(std::string& value) {
    std::string text = value;
    // For a value of blanks only, the search yields npos and everything is erased; the next line
    // then computes npos + 1, which is 0, and erases nothing more from the empty text.
    text.erase(0, text.find_first_not_of(" \t"));
    text.erase(text.find_last_not_of(" \t") + 1);
    // std::from_chars accepts a minus sign but no plus sign, so the plus has to go first.
    if (!text.empty() && text.front() == '+') text.erase(0, 1);
    long long number = 0;
    auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), number);
    // from_chars stops without an error at the first character that does not fit: "12x" gives 12
    // with `end` at the "x". Comparing `end` with the end of the text is what refuses such input.
    if (text.empty() || err != std::errc() || end != text.data() + text.size()) {
        return "'" + value + "' is not a valid integer.";
    }
    value = std::to_string(number);
    return {};
}

// Case-insensitive input; the member's canonical text onwards.
template <typename E>
Check choice(std::optional<E> (*from_text)(std::string_view), std::initializer_list<E> members) {
    // The member list serves only the refusal message, while from_text alone decides what is
    // accepted. A new member must therefore be added to the list as well, or the message will not
    // mention it.
    std::string listed;
    for (E member : members)
        listed += (listed.empty() ? "" : ", ") + std::string("'") + std::string(to_text(member)) + "'";
    // Both captures are copies because the check is stored in checks_ and runs long after this
    // call has returned.
    return [from_text, listed](std::string& value) {
        auto member = from_text(value);
        if (!member) return "'" + value + "' is not one of " + listed + ".";
        value = std::string(to_text(*member));
        return std::string();
    };
}

// The raw option values, all as text; checked and converted once parsing has succeeded.
struct RawOptions {
    // CLI11 holds references to these strings and writes into them while parsing. Empty text
    // stands for "not given", except for the proxy.
    std::string ini_file, host_url, env_id, suite_root, gui, drive_port, qte, git, log_level, log_folder, log_format,
        proxy, status_address, win_service, service_name, service_desc;
    bool run_as_service = false;
    bool check = false;
};

// CLI11 registers a flag with zero expected values, so a maximum of 0 tells flags from options
// that need a value.
bool takes_value(const CLI::Option* option) { return option->get_expected_max() != 0; }

std::string usage_line(const std::string& program) { return "Usage: " + program + " [OPTIONS] [-- QTE_ARGUMENTS...]"; }

class HelpFormatter final : public CLI::Formatter {
public:
    // Replaces CLI11's whole help screen, not just parts of it, so sections CLI11 would normally
    // add appear only if they are built here.
    std::string make_help(const CLI::App* app, std::string name, CLI::AppFormatMode /*mode*/) const override {
        std::vector<HelpEntry> entries;
        // An empty group is CLI11's mark for a hidden option. Options arrive in the order they
        // were registered, which makes that order the order on the screen.
        for (const CLI::Option* opt : app->get_options([](const CLI::Option* o) { return !o->get_group().empty(); })) {
            // An option gets its value's placeholder in the label, as in "--env-id INTEGER"; a
            // flag shows its name alone.
            const std::string value = takes_value(opt) ? " " + opt->get_type_name() : "";
            entries.push_back({opt->get_name() + value, opt->get_description()});
        }
        return format_help(usage_line(name),
                           "Runs the ZAT run agent for one execution environment of the settings file. Words after "
                           "\"--\" are passed to the test engine unchanged.",
                           entries);
    }
};

// The agent's options on a CLI11 command. Values are checked after parsing, on the last value of each
// option only, so that a value overridden later on the line cannot fail the run.
class AgentCommand {
public:
    explicit AgentCommand(const std::string& program) : app_("", program) {
        // Defaults are copied into an option when it is added, so this must come before
        // define_options(); options added earlier would keep CLI11's own policy and refuse to be
        // repeated.
        app_.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
        app_.formatter(std::make_shared<HelpFormatter>());
        // Unknown words are kept for app_.remaining() instead of ending the parse with an error.
        app_.allow_extras();
        define_options();
    }

    std::string help() const { return app_.help(); }

    // Throws UsageError with the message for the user, or CLI::ParseError for what the agent does not
    // word itself.
    CommandLineOptions parse(std::vector<std::string> words) {
        // `words` stays in command-line order from here on, since the handlers below look up the
        // last word and search for the refused flag in it.
        words = with_empty_values_split(words);
        std::vector<std::string> reversed(words.rbegin(), words.rend());  // CLI11 takes its input in reverse order
        try {
            app_.parse(reversed);
        } catch (const CLI::ArgumentMismatch&) {
            // The only mismatch left with last-value-wins: the last word is an option that needs a value.
            throw UsageError("Missing value for " + words.back() + ".");
        } catch (const CLI::ConversionError&) {
            throw UsageError(refused_flag_value(words));
        }
        // Runs in the order of registration, so with several bad values the one reported is the
        // first registered, not the first typed.
        for (auto& [name, option, value, check] : checks_) {
            if (option->count() == 0 || value->empty()) continue;  // an empty value counts as not given
            // The check works on the string inside raw_ itself, so a canonical form it writes is
            // what options() reads afterwards.
            if (auto refusal = check(*value); !refusal.empty())
                throw UsageError("Invalid value for " + name + ": " + refusal);
        }
        return options();
    }

private:
    // Both pointers refer into app_ and raw_ of the same AgentCommand, so they hold only while
    // that object stays in place.
    struct CheckedOption {
        std::string name;  // CLI11 names hidden options ""
        const CLI::Option* option;
        std::string* value;
        Check check;
    };

    // Registers an option and, if there is one, queues its check. `value` is kept by reference in
    // CLI11 and by address in checks_, so it must be a field of raw_ and not a local string.
    // Without a check, as for "--host-url", the text is passed on as typed.
    CLI::Option* add(const char* name, std::string& value, const std::string& description, const char* type,
                     Check check = {}) {
        CLI::Option* option = app_.add_option(name, value, description)->type_name(type);
        // An empty std::function tests false, so options without a check never reach the loop in
        // parse(), where calling it would throw.
        if (check) checks_.push_back({name, option, &value, std::move(check)});
        return option;
    }

    // The sequence of calls here is the sequence on the help screen. Each name must be repeated
    // exactly in options(), which looks the values up by name.
    void define_options() {
        // Away from Windows the empty group only hides the service options from the help screen;
        // they are still parsed and checked there.
        const std::string service_group = PLATFORM_NAME == "win32" ? "Options" : "";
        // The default is shown as text only and is not handed to CLI11, so an option left out
        // stays absent in the result.
        add("--ini-file", raw_.ini_file,
            paragraphs({"The location of the .ini file downloaded from the ZAT server.",
                        with_default(path_to_utf8(default_ini_path())), "ENV_VAR: ZAT_AGENT_INI_FILE"}),
            "FILE", existing_file);
        add("--host-url", raw_.host_url,
            paragraphs({"The URL of the ZAT server.",
                        "Use this parameter in conjunction with --env-id to select the\n"
                        "appropriate section of the environment settings (.ini) file.",
                        "If not specified, uses the first section in the .ini file.", "ENV_VAR: ZAT_HOST_URL"}),
            "TEXT");
        add("--env-id", raw_.env_id,
            paragraphs({"The ID of the execution environment on the ZAT server.",
                        "Use this parameter in conjunction with --host-url to select the\n"
                        "appropriate section of the environment settings (.ini) file.",
                        "If not specified, uses the first section in the .ini file.", "ENV_VAR: ZAT_EXEC_ENV_ID"}),
            "INTEGER", whole_number);
        add("--suite-root", raw_.suite_root,
            paragraphs({"The folder used to store downloaded suites.", with_default(path_to_utf8(default_suite_root())),
                        "ENV_VAR: TANDRO_SUITE_ROOT"}),
            "DIRECTORY", writable_folder);
        // The two enum members are listed for the refusal message; the bracketed type text is
        // written by hand and has to be kept in step with them.
        add("--gui", raw_.gui,
            paragraphs({"Specifies whether or not to display the Lumora Functional UI.", with_default("False")}),
            "[True|False]", choice(gui_option_from_text, {GuiOptions::true_, GuiOptions::false_}));
        add("--drive-port", raw_.drive_port,
            paragraphs({"The port Lumora Functional will use to listen for Tandro commands.",
                        "If not specified, it will use a randomly assigned free port.", "ENV_VAR: TANDRO_PORT"}),
            "INTEGER", whole_number);
        add("--qte", raw_.qte,
            paragraphs({"The location of Lumora Functional.", with_default(path_to_utf8(default_qte_path())),
                        "ENV_VAR: TANDRO_EXEC"}),
            "FILE", existing_file);
        // Unlike "--qte", this takes a path that does not exist, so that a command name can be
        // given.
        add("--git", raw_.git, "The full path of the git executable to use", "FILE", not_a_directory);
        add("--log-level", raw_.log_level, paragraphs({"The logging level.", with_default("INFO")}),
            "[TRACE|DEBUG|INFO|WARNING|ERROR]",
            choice(log_level_from_text, {LogLevelOptions::trace, LogLevelOptions::debug, LogLevelOptions::info,
                                         LogLevelOptions::warning, LogLevelOptions::error}));
        add("--log-folder", raw_.log_folder,
            paragraphs({"The folder used to store log files.", with_default(path_to_utf8(default_log_folder())),
                        "ENV_VAR: ZAT_AGENT_LOG_FOLDER"}),
            "DIRECTORY", writable_folder);
        add("--log-format", raw_.log_format,
            paragraphs({"The layout of the log records on standard error and in the log file:\n"
                        "text, or json for one JSON object per line (time, level, logger,\n"
                        "message, and the engine's own fields for engine lines).",
                        with_default("text"), "ENV_VAR: ZAT_LOG_FORMAT"}),
            "[text|json]",
            choice(platform::log::record_layout_from_text,
                   {platform::log::RecordLayout::text, platform::log::RecordLayout::json}));
        // No check is attached, and options() reads this value in its own way because an empty one
        // has a meaning.
        add("--proxy", raw_.proxy,
            paragraphs({"The HTTP proxy for every connection to the ZAT server, the identity\n"
                        "server and the broker, as http://[user:password@]host[:port]; \"\"\n"
                        "for none. Hosts that NO_PROXY names are reached directly.",
                        "If not specified, uses HTTPS_PROXY (https, wss), HTTP_PROXY (http, ws)\n"
                        "or ALL_PROXY.",
                        "ENV_VAR: ZAT_PROXY"}),
            "URL");
        add("--status-address", raw_.status_address,
            paragraphs({"Serves the agent's health (GET /healthz) and Prometheus metrics\n"
                        "(GET /metrics) over HTTP on this address, as 127.0.0.1:9464. An\n"
                        "address beyond this machine must be written as an IP address\n"
                        "(0.0.0.0:9464); a host name must resolve to loopback only.",
                        "If not specified, no endpoint is served.", "ENV_VAR: ZAT_STATUS_ADDRESS"}),
            "HOST:PORT");
        app_.add_flag("--check", raw_.check,
                      "Check the settings and the way to the ZAT server, then exit: read the settings file, get a "
                      "token from the identity server, connect to the broker and subscribe to the agent's queue, "
                      "printing one line per step. Exits with 0 when every step works, else 2. The test engine "
                      "is not started.");
        app_.add_flag("--version", VERSION_STR);  // answered before parsing
        add("--win-service", raw_.win_service,
            paragraphs({"ZAT Run Agent as a Windows Service control options.",
                        "Use this parameter in conjunction with --service-name to specify\n"
                        "the target Run Agent Windows Service's display name.",
                        "[default target service name: " + std::string(DEFAULT_SERVICE_NAME) + "]"}),
            "[INSTALL|START|STOP|REMOVE|RESTART]",
            choice(service_option_from_text, {ServiceOptions::install, ServiceOptions::start, ServiceOptions::stop,
                                              ServiceOptions::remove, ServiceOptions::restart}))
            ->group(service_group);
        add("--service-name", raw_.service_name,
            paragraphs({"The display name of the installed Windows Service.",
                        "Use this parameter in conjunction with --win-service to\n"
                        "specify the target Run Agent Windows Service's display name.",
                        with_default(std::string(DEFAULT_SERVICE_NAME))}),
            "TEXT")
            ->group(service_group);
        add("--service-desc", raw_.service_desc,
            paragraphs({"The description of the installed Windows Service.",
                        "Use this parameter in conjunction with --win-service\n"
                        "to set the service description.",
                        with_default(std::string(DEFAULT_SERVICE_DESC))}),
            "TEXT")
            ->group(service_group);
        // The "!" makes the second name a negative form of the same flag: it stores false in the
        // one shared bool, and the last of the two on the line wins. The empty group hides both on
        // every platform.
        app_.add_flag("--run-as-service,!--no-run-as-service", raw_.run_as_service)->group("");
        // A CLI11 command starts out with a help flag named "-h,--help"; setting it again replaces
        // that one, so "-h" is no option here and ends up among the unknown words.
        app_.set_help_flag("--help", "Show this message and exit.");  // last on the help screen
    }

    // CLI11 reads "--name=" as "--name" without its value and takes the next word instead; an empty value
    // is meant.
    std::vector<std::string> with_empty_values_split(const std::vector<std::string>& words) const {
        // Example: "--proxy=" becomes the two words "--proxy" and "", while "--proxy=x" does not
        // end in "=" and passes through unchanged.
        std::vector<std::string> out;
        for (const auto& word : words) {
            // The length test leaves out a bare "--=", which has no name before the equals sign.
            const std::string name = word.size() > 3 && word.starts_with("--") && word.back() == '='
                                         ? word.substr(0, word.size() - 1)
                                         : std::string();
            // The lookup returns null for a name that is not registered; such a word, and a flag
            // such as "--check=", is passed on as it was typed.
            const CLI::Option* option = name.empty() ? nullptr : app_.get_option_no_throw(name);
            if (option && takes_value(option)) {
                out.push_back(name);
                out.emplace_back();
            } else {
                out.push_back(word);
            }
        }
        return out;
    }

    // The message for a flag written with a value ("--check=maybe") that is no flag value.
    std::string refused_flag_value(const std::vector<std::string>& words) const {
        // Goes through the words again to find the first flag whose value does not convert, so
        // that the message can name both the flag and the value.
        for (const auto& word : words) {
            const auto equals = word.find('=');
            const CLI::Option* option = equals == std::string::npos ? nullptr
                                                                    : app_.get_option_no_throw(word.substr(0, equals));
            // Skips words without "=", unknown names and options that take a value, since none of
            // these can be a flag with a refused value.
            if (!option || takes_value(option)) continue;
            try {
                // Called for its exception alone; the converted number is dropped.
                CLI::detail::to_flag_value(word.substr(equals + 1));
            } catch (const std::exception&) {
                return "Invalid value for " + word.substr(0, equals) + ": '" + word.substr(equals + 1) +
                       "' is not a flag value.";
            }
        }
        // Reached when the search does not single out a word, so the user still gets a message.
        return "Invalid flag value.";
    }

    // Gives nullopt both for an option left out and for one given empty. CLI11 throws
    // OptionNotFound for a name that was not registered, so the names must match those in
    // define_options().
    std::optional<std::string> text(const char* name, const std::string& value) const {
        return app_.count(name) && !value.empty() ? std::optional<std::string>(value) : std::nullopt;
    }

    // std::stoll cannot throw here because whole_number has already reduced the text to a decimal
    // that fits long long. An option read this way must be registered with that check.
    std::optional<long long> number(const char* name, const std::string& value) const {
        const auto given = text(name, value);
        return given ? std::optional<long long>(std::stoll(*given)) : std::nullopt;
    }

    // Converts the canonical text that choice() stored, so from_text has to accept what to_text
    // produces; otherwise a value that passed its check would come out as absent.
    template <typename E>
    std::optional<E> member(const char* name, const std::string& value,
                            std::optional<E> (*from_text)(std::string_view)) const {
        const auto given = text(name, value);
        return given ? from_text(*given) : std::nullopt;
    }

    CommandLineOptions options() const {
        CommandLineOptions options;
        options.ini_file = text("--ini-file", raw_.ini_file);
        options.host_url = text("--host-url", raw_.host_url);
        options.env_id = number("--env-id", raw_.env_id);
        options.suite_root = text("--suite-root", raw_.suite_root);
        options.gui = member("--gui", raw_.gui, gui_option_from_text);
        options.drive_port = number("--drive-port", raw_.drive_port);
        options.qte = text("--qte", raw_.qte);
        options.git = text("--git", raw_.git);
        options.log_level = member("--log-level", raw_.log_level, log_level_from_text);
        options.log_folder = text("--log-folder", raw_.log_folder);
        options.log_format = member("--log-format", raw_.log_format, platform::log::record_layout_from_text);
        // Bypasses text(), which would turn a proxy given as empty into one not given.
        if (app_.count("--proxy")) options.proxy = raw_.proxy;
        options.status_address = text("--status-address", raw_.status_address);
        options.win_service = member("--win-service", raw_.win_service, service_option_from_text);
        options.service_name = text("--service-name", raw_.service_name);
        options.service_desc = text("--service-desc", raw_.service_desc);
        // The two flags are plain bools, so leaving one out and switching it off look the same to
        // the caller.
        options.run_as_service = raw_.run_as_service;
        options.check = raw_.check;
        options.unknown_words = app_.remaining();
        return options;
    }

    CLI::App app_;
    RawOptions raw_;
    std::vector<CheckedOption> checks_;
};

// Keeps only the file name: "/opt/bin/agent" gives "agent". The fixed name covers an empty
// argument list.
std::string program_name_of(const std::vector<std::string>& argv) {
    return argv.empty() ? "run_agent" : path_to_utf8(path_from_utf8(argv.front()).filename());
}

// The words the parser sees: those before the first "--" (the rest belongs to the engine).
std::vector<std::string> agent_words(const std::vector<std::string>& argv) {
    // Starts at 1 to skip the program name, which also makes an empty argv yield no words. The
    // "--" itself is dropped: {"agent", "--check", "--", "x"} gives {"--check"}.
    std::vector<std::string> words;
    for (std::size_t i = 1; i < argv.size() && argv[i] != "--"; ++i) words.push_back(argv[i]);
    return words;
}

void print_usage_error(const std::string& program, const std::string& message) {
    std::cerr << usage_line(program) << "\nTry '" << program << " --help' for help.\n\nError: " << message << "\n";
}

// "--help" or "--version" (also written with a value), whichever comes first.
std::optional<std::string> eager_option(const std::vector<std::string>& words) {
    // Compares each word without regard to its position, so "--service-name --help" is answered
    // with the help screen too.
    for (const auto& word : words) {
        for (const char* name : {"--help", "--version"}) {
            // The "=" in the prefix keeps longer names apart: "--version=1" matches, "--versions"
            // does not.
            if (word == name || word.starts_with(std::string(name) + "=")) return name;
        }
    }
    return std::nullopt;
}

}  // namespace

// Only prints; ending the process and choosing its status is left to the caller.
void report_usage_error(const std::vector<std::string>& argv, const std::string& message) {
    print_usage_error(program_name_of(argv), message);
}

// Builds a complete command just for its help, since the text is drawn from the registered
// options. The default folders shown are worked out anew on each call.
std::string help_text(const std::string& program_name) { return AgentCommand(program_name).help(); }

ParsedCommandLine parse_command_line(const std::vector<std::string>& argv) {
    const std::string program = program_name_of(argv);
    const std::vector<std::string> words = agent_words(argv);
    // Answered before any value is checked, so that they work whatever else is on the line.
    if (const auto eager = eager_option(words)) {
        std::cout << (*eager == "--help" ? help_text(program) : VERSION_STR + "\n") << std::flush;
        // Absent options tell the caller to stop with this status, here a success.
        return {std::nullopt, static_cast<int>(ExitCode::SUCCESS)};
    }
    // Constructed outside the try block, so a failure while registering the options is not
    // presented to the user as a usage error.
    AgentCommand command(program);
    try {
        return {command.parse(words), static_cast<int>(ExitCode::SUCCESS)};
    } catch (const UsageError& e) {
        print_usage_error(program, e.what());
        return {std::nullopt, static_cast<int>(ExitCode::ERROR)};
    } catch (const CLI::ParseError& e) {
        print_usage_error(program, e.what());
        return {std::nullopt, static_cast<int>(ExitCode::ERROR)};
    }
}

}  // namespace lumora::run_agent
