/*
 * Takes the program from its argument list to an exit status. run_command_line parses the words
 * and, if that yields options, hands them to agent_main, which sets up console logging, checks and
 * resolves the settings, then either checks them or runs the agent. Usage errors are reported
 * against the original argument list, while failures of the check or run are logged. Both give the
 * ERROR status, which run_command_line also records in the error log.
 */
#include "lumora/run_agent/run_modes/agent_main.hpp"

#include <filesystem>
#include <iostream>
#include <system_error>

#include "lumora/run_agent/common/agent_logger.hpp"
#include "lumora/run_agent/common/constants.hpp"
#include "lumora/run_agent/common/exceptions.hpp"
#include "lumora/run_agent/run_modes/foreground.hpp"
#include "lumora/run_agent/run_modes/settings_check.hpp"
#include "lumora/run_agent/service/win_service.hpp"
#include "lumora/run_agent/startup/logging_setup.hpp"
#include "lumora/run_agent/startup/resolved_settings.hpp"
#include "lumora/run_agent/startup/settings_resolution.hpp"
#include "platform/http/proxy.hpp"
#include "platform/log/loggers.hpp"
#include "platform/system/utf8_path.hpp"
#include "platform/windows/console.hpp"

namespace lumora::run_agent {
namespace fs = std::filesystem;

namespace {

// Rethrows the stored exception so that the catch clauses can sort it by type. Comparing with
// std::errc conditions also matches equivalent platform codes, and std::filesystem errors arrive
// here as std::system_error.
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

std::string message_of(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown failure";
    }
}

void warn_about_unknown_words(const std::vector<std::string>& words) {
    if (words.empty()) return;
    std::string listed;
    // Each word gets its own quotes, so the words a and b are listed as "a" "b".
    for (const auto& word : words) listed += (listed.empty() ? "\"" : " \"") + word + "\"";
    agent_logger().warn("Ignoring unknown command-line words: {} (words for the test engine go after \"--\")", listed);
}

}  // namespace

int agent_main(const CommandLineOptions& options, const std::vector<std::string>& argv) {
    platform::windows::disable_console_quick_edit();
    platform::log::RecordLayout layout;
    try {
        layout = resolve_log_format(options.log_format);
    } catch (const UsageError& e) {
        report_usage_error(argv, e.what());
        return static_cast<int>(ExitCode::ERROR);
    }
    // Needs the layout resolved above, and must come before the warning below, which goes through
    // the logger.
    setup_console_logging(options.log_level, layout);
    warn_about_unknown_words(options.unknown_words);
    auto extra_qte_args = parse_extra_qte_args(argv);
    try {
        // Reads extra_qte_args before resolve_settings takes them over by move.
        check_win_service_options(options, extra_qte_args);
    } catch (const UsageError& e) {
        report_usage_error(argv, e.what());
        return static_cast<int>(ExitCode::ERROR);
    }
    const ResolvedSettings settings = resolve_settings(options, std::move(extra_qte_args));
    try {
        // The second argument names where the value came from: the option if given, otherwise the
        // environment variable.
        platform::http::set_proxy_setting(settings.proxy, options.proxy ? "--proxy" : "ZAT_PROXY");
        return settings.check ? check_settings(settings, std::cout) : run_agent(settings);
    } catch (...) {
        // Held in a variable because the classification, the message and the log record each use
        // the same exception.
        const auto error = std::current_exception();
        const bool permission = is_permission_failure(error);
        platform::log::log_exception(agent_logger(), spdlog::level::err,
                                     (permission ? "Permission Error: " : "Exception: ") + message_of(error), error);
        return static_cast<int>(ExitCode::ERROR);
    }
}

int run_command_line(const std::vector<std::string>& argv) {
    const ParsedCommandLine parsed = parse_command_line(argv);
    // Stands as the result when parsing yields no options to run with.
    int status = parsed.exit_status;
    if (parsed.options) status = agent_main(*parsed.options, argv);
    // A cancelled run is not recorded as an error.
    if (status != static_cast<int>(ExitCode::SUCCESS) && status != static_cast<int>(ExitCode::CANCELLED)) {
        try {
            setup_error_logging();
            platform::log::get_logger(ERROR_LOGGER)->error("Exception: {}", status);
        } catch (const std::exception& e) {
            // A failure to write the log goes to stderr and leaves the exit status unchanged.
            std::cerr << "Cannot write the error log: " << e.what() << std::endl;
        }
    }
    return status;
}

}  // namespace lumora::run_agent
