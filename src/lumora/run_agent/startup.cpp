/*
 * Takes the agent from raw command-line words to an exit status. run_command_line parses the words
 * and, if parsing yields options, calls agent_main, which checks the service options, resolves the
 * settings and runs either the settings check or the agent. Failures of that last stage are logged
 * and become the error status instead of leaving the process as exceptions. Back in
 * run_command_line, an unsuccessful status is also written to a separate error log.
 */
#include "lumora/run_agent/startup.hpp"

#include <filesystem>
#include <iostream>
#include <system_error>

#include "lumora/run_agent/common.hpp"
#include "lumora/run_agent/exceptions.hpp"
#include "lumora/run_agent/foreground.hpp"
#include "lumora/run_agent/logging_setup.hpp"
#include "lumora/run_agent/settings_check.hpp"
#include "lumora/run_agent/win_service.hpp"
#include "platform/log/loggers.hpp"
#include "platform/system/utf8_path.hpp"
#include "platform/windows/console.hpp"

namespace lumora::run_agent {
namespace fs = std::filesystem;

namespace {

spdlog::logger& agent_logger() { return *platform::log::get_logger(AGENT_LOGGER); }

// Only chooses the prefix of the log message. Besides the agent's own PermissionError it
// recognises system errors, including those of std::filesystem, whose code maps to one of the two
// portable permission conditions.
bool is_permission_failure(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const PermissionError&) {
        return true;
    } catch (const std::system_error& e) {
        return e.code() == std::errc::permission_denied || e.code() == std::errc::operation_not_permitted;
    } catch (...) {
        return false;
    }
}

// Gives the outermost message only; agent_main hands the exception itself to the logger as well.
std::string message_of(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown failure";
    }
}

// An empty CliValue marks an option that was not on the command line, as opposed to one given with
// some value.
template <typename T>
CliValue cli(const std::optional<T>& value) {
    return value ? CliValue(*value) : CliValue();
}

// For settings kept as plain strings: an absent value becomes the empty string.
std::string required(std::optional<std::string> value) { return value.value_or(""); }

// A bare command name is looked up on the search path when run; anything else is a path.
std::string git_command(const std::optional<std::string>& given) {
    if (!given) return get_default_git_path();
    // "git2" has no parent folder and stays as it is, while "tools/git2" is normalised as a path.
    return fs::path(*given).has_parent_path() ? normal_path(*given) : *given;
}

void warn_about_unknown_words(const std::vector<std::string>& words) {
    if (words.empty()) return;
    std::string listed;
    // Quotes each word, so that one containing spaces is still recognisable as a single word: "a
    // b" "c".
    for (const auto& word : words) listed += (listed.empty() ? "\"" : " \"") + word + "\"";
    agent_logger().warn("Ignoring unknown command-line words: {} (words for the test engine go after \"--\")", listed);
}

}  // namespace

ResolvedSettings resolve_settings(const CommandLineOptions& o, std::vector<std::string> extra_qte_args) {
    ResolvedSettings s;
    s.service_name = required(get_arg_value(cli(o.service_name), "service-name", {}, std::string(DEFAULT_SERVICE_NAME)));
    s.service_desc = required(get_arg_value(cli(o.service_desc), "service-desc", {}, std::string(DEFAULT_SERVICE_DESC)));
    s.ini_file = required(get_arg_value(cli(o.ini_file), "ini-file", "ZAT_AGENT_INI_FILE", platform::system::path_to_utf8(default_ini_path()), true));
    // This value, env_id and drive_port have no default and stay optional. service_command_line
    // relies on that to leave out what was not given.
    s.host_url = get_arg_value(cli(o.host_url), "host-url", "ZAT_HOST_URL", {});
    s.env_id = get_arg_value(cli(o.env_id), "env-id", "ZAT_EXEC_ENV_ID", {});
    s.suite_root = required(get_arg_value(cli(o.suite_root), "suite-root", "TANDRO_SUITE_ROOT", platform::system::path_to_utf8(default_suite_root()), true));
    // The lookup works on text, so the enum is turned into its word and back. A word that
    // gui_option_from_text does not know falls back to the default; the log level below works the
    // same way.
    const auto gui = get_arg_value(o.gui ? CliValue(std::string(to_text(*o.gui))) : CliValue(), "gui", {},
                                   std::string(to_text(DEFAULT_GUI_OPTIONS)));
    s.gui = gui_option_from_text(required(gui)).value_or(DEFAULT_GUI_OPTIONS);
    s.drive_port = get_arg_value(cli(o.drive_port), "drive-port", "TANDRO_PORT", {});
    s.qte = required(get_arg_value(cli(o.qte), "qte", "TANDRO_EXEC", platform::system::path_to_utf8(default_qte_path()), true));
    const auto level = get_arg_value(o.log_level ? CliValue(std::string(to_text(*o.log_level))) : CliValue(),
                                     "log-level", {}, std::string(to_text(DEFAULT_LOG_LEVEL)));
    s.log_level = log_level_from_text(required(level)).value_or(DEFAULT_LOG_LEVEL);
    s.log_folder = required(get_arg_value(cli(o.log_folder), "log-folder", "ZAT_AGENT_LOG_FOLDER", platform::system::path_to_utf8(default_log_folder()), true));
    s.git = git_command(o.git);
    s.win_service = o.win_service;
    s.run_as_service = o.run_as_service;
    s.check = o.check;
    s.extra_qte_args = std::move(extra_qte_args);
    return s;
}

int agent_main(const CommandLineOptions& options, const std::vector<std::string>& argv) {
    platform::windows::disable_console_quick_edit();
    // Comes before the warning about unknown words, which is already written through the agent's
    // logger.
    setup_console_logging(options.log_level);
    warn_about_unknown_words(options.unknown_words);
    auto extra_qte_args = parse_extra_qte_args(argv);
    try {
        // Runs before the settings are resolved, as the rules judge only what was typed. Defaults
        // or environment values would look like misplaced options.
        check_win_service_options(options, extra_qte_args);
    } catch (const UsageError& e) {
        // A wrong combination of options is reported as a usage error, without the exception log
        // used further down.
        report_usage_error(argv, e.what());
        return static_cast<int>(ExitCode::ERROR);
    }
    const ResolvedSettings settings = resolve_settings(options, std::move(extra_qte_args));
    try {
        return settings.check ? check_settings(settings, std::cout) : run_agent(settings);
    } catch (...) {
        // Taken once and passed on, since both helpers and the logger need the same exception.
        const auto error = std::current_exception();
        const bool permission = is_permission_failure(error);
        platform::log::log_exception(agent_logger(), spdlog::level::err,
                                     (permission ? "Permission Error: " : "Exception: ") + message_of(error), error);
        return static_cast<int>(ExitCode::ERROR);
    }
}

int run_command_line(const std::vector<std::string>& argv) {
    const ParsedCommandLine parsed = parse_command_line(argv);
    // Stands when parsing yields no options, in which case the agent is not started.
    int status = parsed.exit_status;
    if (parsed.options) status = agent_main(*parsed.options, argv);
    // A cancelled run is not treated as an error. The error log is set up only here, so a
    // successful run never touches it.
    if (status != static_cast<int>(ExitCode::SUCCESS) && status != static_cast<int>(ExitCode::CANCELLED)) {
        try {
            setup_error_logging();
            platform::log::get_logger(ERROR_LOGGER)->error("Exception: {}", status);
        } catch (const std::exception& e) {
            std::cerr << "Cannot write the error log: " << e.what() << std::endl;
        }
    }
    return status;
}

}  // namespace lumora::run_agent
