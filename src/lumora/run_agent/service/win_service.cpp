/*
 * Checks the service options of the command line, builds what an installation registers and passes
 * control actions to the service manager. The option rules work on a list of names and texts made
 * from the parsed options, so they run before any settings are resolved. For an installation,
 * service_installation gathers the resolved values, service_command_line turns them into
 * arguments, and install_service registers both. Installation and control must agree on the
 * registered name, which is why both derive it with service_key_name.
 */
#include "lumora/run_agent/service/win_service.hpp"

#include <algorithm>
#include <filesystem>

#include "lumora/run_agent/commands/git_programs.hpp"
#include "lumora/run_agent/common/agent_logger.hpp"
#include "lumora/run_agent/common/exceptions.hpp"
#include "lumora/run_agent/startup/default_folders.hpp"
#include "lumora/run_agent/startup/resolved_settings.hpp"
#include "platform/log/loggers.hpp"
#include "platform/system/utf8_path.hpp"

namespace lumora::run_agent {
namespace fs = std::filesystem;
namespace {

// Brings every option type to text so that the rules compare strings only. Numbers go through
// to_string and the option enums through their own to_text; an option not given stays absent.
template <typename T>
std::optional<std::string> text_of(const std::optional<T>& value) {
    if (!value) return std::nullopt;
    if constexpr (std::is_same_v<T, std::string>) return *value;
    else if constexpr (std::is_integral_v<T>) return std::to_string(*value);
    else return std::string(to_text(*value));
}

const std::optional<std::string>& value_of(const ServiceOptionArgs& args, std::string_view key) {
    // Static, because the function returns a reference and needs something that outlives the call.
    // A key missing from the list thus looks the same as an option not given.
    static const std::optional<std::string> absent;
    const auto found = std::find_if(args.begin(), args.end(), [&](const auto& entry) { return entry.first == key; });
    return found == args.end() ? absent : found->second;
}

std::string joined(const std::vector<std::string>& words, std::string_view separator) {
    std::string text;
    for (const auto& word : words) {
        // Compares addresses, not texts, to find the first word. Two equal words such as {"a",
        // "a"} still become "a a".
        if (&word != &words.front()) text += separator;
        text += word;
    }
    return text;
}

// Relative paths are resolved against the current folder of the installing process; the service
// later starts in another one, where they would point elsewhere.
std::string absolute(const std::string& path) {
    return platform::system::path_to_utf8(fs::absolute(platform::system::path_from_utf8(path)));
}

}  // namespace

ServiceOptionArgs service_option_args(const CommandLineOptions& o) {
    // The order here is the order in which misplaced options are listed in the error message.
    return {{"ini-file", o.ini_file},
            {"host-url", o.host_url},
            {"env-id", text_of(o.env_id)},
            {"suite-root", o.suite_root},
            {"gui", text_of(o.gui)},
            {"drive-port", text_of(o.drive_port)},
            {"qte", o.qte},
            {"log-level", text_of(o.log_level)},
            {"log-folder", o.log_folder},
            {"win-service", text_of(o.win_service)},
            {"service-name", o.service_name},
            {"service-desc", o.service_desc}};
}

void win_service_os_check(std::string_view platform) {
    if (platform != "win32") throw UsageError("Windows Service options are only available in Windows");
}

void verify_win_service_parameters(const ServiceOptionArgs& args, const std::vector<std::string>& extra_qte_args) {
    const auto& win_service = value_of(args, "win-service");
    // An absent option never equals a text, so `install` is false both without --win-service and
    // with a control action.
    const bool install = win_service == to_text(ServiceOptions::install);
    if (value_of(args, "service-name") && !win_service)
        throw UsageError("--service-name must be used together with --win-service.");
    if (value_of(args, "service-desc") && !install)
        throw UsageError("--service-desc can only be defined with --win-service INSTALL.");
    // An explicit --gui False passes this rule. With a control action it is still rejected below,
    // as a misplaced option.
    if (win_service && value_of(args, "gui") == to_text(GuiOptions::true_))
        throw UsageError("--gui is disabled(i.e. False) in Windows Service mode.");
    // Beyond this line only START, STOP, REMOVE and RESTART remain. They act on a service already
    // registered with its arguments, so other run arguments would have no effect.
    if (!win_service || install) return;
    if (!extra_qte_args.empty())
        throw UsageError("Additonal QTE args (" + joined(extra_qte_args, " ") +
                         ") cannot be specified when running a service");
    // Collects all offenders instead of stopping at the first: START with --env-id and --qte names
    // ['env-id', 'qte'].
    std::vector<std::string> misplaced;
    for (const auto& [key, value] : args)
        if (value && key != "win-service" && key != "service-name" && key != "service-desc")
            misplaced.push_back("'" + key + "'");
    if (!misplaced.empty())
        throw UsageError("Run Agent arguments [" + joined(misplaced, ", ") +
                         "] should be defined with --win-service INSTALL and not with START/STOP/REMOVE/RESTART.");
}

void check_win_service_options(const CommandLineOptions& options, const std::vector<std::string>& extra_qte_args) {
    // A service started by the service manager comes through here too, because its command line
    // begins with --run-as-service. It has no --win-service, so the rules let its other options
    // and its extra engine arguments pass.
    if (!options.win_service && !options.run_as_service && !options.service_name && !options.service_desc) return;
    win_service_os_check();
    verify_win_service_parameters(service_option_args(options), extra_qte_args);
}

std::string service_key_name(std::string_view display_name) {
    std::string name(display_name);
    // "ZAT Run Agent" becomes "ZATRunAgent". Display names that differ only in spaces share one
    // key and so mean the same service.
    name.erase(std::remove(name.begin(), name.end(), ' '), name.end());
    return name;
}

std::string service_description(const std::string& service_desc, const std::string& ini_file_abspath,
                                const std::string& env_name, const std::string& host_url) {
    return service_desc + ". ini-file: " + ini_file_abspath + ". env-name: " + env_name + ". host-url: " + host_url +
           ".";
}

ServiceInstallation service_installation(const ResolvedSettings& settings, const std::string& ini_file_abspath,
                                         const SettingsMap& config) {
    ServiceInstallation s;
    s.service_name = service_key_name(settings.service_name);
    s.service_display_name = settings.service_name;
    // The description takes environment name and host URL from the chosen section, so they appear
    // even when neither was given. The optional fields below stay absent in that case and add no
    // argument.
    s.service_description =
        service_description(settings.service_desc, ini_file_abspath, config.at("env_name"), config.at("host_url"));
    s.ini_file = ini_file_abspath;
    s.host_url = settings.host_url;
    s.env_id = settings.env_id;
    s.suite_root = settings.suite_root;
    s.drive_port = settings.drive_port;
    s.qte = settings.qte;
    s.git = settings.git;
    s.log_level = settings.log_level;
    s.log_folder = settings.log_folder;
    s.status_address = settings.status_address;
    s.extra_qte_args = settings.extra_qte_args;
    return s;
}

std::vector<std::string> service_command_line(const ServiceInstallation& s) {
    // Holds resolved values, so a host URL that came from an environment variable is written out
    // and the service does not depend on that variable. --service-name must stay out: without
    // --win-service the option rules would refuse it at every start.
    std::vector<std::string> args{"--run-as-service",     "--ini-file",   absolute(s.ini_file),  "--suite-root",
                                  absolute(s.suite_root), "--log-folder", absolute(s.log_folder)};
    const auto add = [&args](const char* option, const std::string& value) {
        args.push_back(option);
        args.push_back(value);
    };
    if (s.host_url) add("--host-url", *s.host_url);
    if (s.env_id) add("--env-id", *s.env_id);
    if (s.drive_port) add("--drive-port", *s.drive_port);
    // Both sides are made absolute first, so a relative spelling of the default engine path also
    // counts as the default and is left out.
    if (absolute(s.qte) != platform::system::path_to_utf8(fs::absolute(default_qte_path())))
        add("--qte", absolute(s.qte));
    if (s.git != get_default_git_path()) add("--git", absolute(s.git));
    if (s.log_level != DEFAULT_LOG_LEVEL) add("--log-level", std::string(to_text(s.log_level)));
    if (s.status_address) add("--status-address", *s.status_address);
    if (!s.extra_qte_args.empty()) {
        // Must come last: what follows "--" is meant for the engine, so an agent option placed
        // after it would not reach the agent.
        args.push_back("--");
        args.insert(args.end(), s.extra_qte_args.begin(), s.extra_qte_args.end());
    }
    return args;
}

void admin_rights_check(platform::windows::ServiceManager& manager) {
    if (!manager.user_is_admin()) throw PermissionError("Only an Administrator can perform this action");
}

void install_service(platform::windows::ServiceManager& manager, const ServiceInstallation& installation) {
    platform::windows::ServiceDefinition definition{installation.service_name, installation.service_display_name,
                                                    installation.service_description,
                                                    service_command_line(installation)};
    agent_logger().info("Installing service '{}'", installation.service_display_name);
    // The arguments are fixed at this point; later changes to options or environment variables
    // take effect only with a new installation.
    manager.install(definition);
}

void execute_win_service(platform::windows::ServiceManager& manager, ServiceOptions win_service,
                         const std::string& service_name) {
    // The service is registered under its display name without spaces.
    const std::string key = service_key_name(service_name);
    switch (win_service) {
        case ServiceOptions::start:
            agent_logger().info("Starting service '{}'", service_name);
            manager.start(key);
            break;
        case ServiceOptions::stop:
            agent_logger().info("Stopping service '{}'", service_name);
            manager.stop(key);
            break;
        case ServiceOptions::remove:
            // Checked before the log line, so a refused removal is not logged as one in progress.
            // The other control actions have no such check here and go straight to the manager.
            admin_rights_check(manager);
            agent_logger().info("Removing service '{}'", service_name);
            manager.remove(key);
            break;
        case ServiceOptions::restart:
            agent_logger().info("Restarting service '{}'", service_name);
            manager.restart(key);
            break;
        // Installation needs resolved settings and goes through install_service. Callers can sort
        // it out beforehand with is_service_control_action.
        case ServiceOptions::install: throw UsageError("INSTALL is not a control action");
    }
}

}  // namespace lumora::run_agent
