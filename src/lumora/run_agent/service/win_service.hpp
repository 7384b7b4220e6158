#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lumora/run_agent/common/constants.hpp"
#include "lumora/run_agent/common/options.hpp"
#include "lumora/run_agent/common/settings_map.hpp"
#include "lumora/run_agent/startup/cli.hpp"
#include "platform/windows/service_manager.hpp"

namespace lumora::run_agent {

// Service options by name without their dashes, in the order the rules report them; a value is absent
// unless the option was on the command line.
using ServiceOptionArgs = std::vector<std::pair<std::string, std::optional<std::string>>>;

// The keys of `ServiceOptionArgs`, in order: ini-file, host-url, env-id, suite-root, gui, drive-port, qte,
// log-level, log-folder, win-service, service-name, service-desc. --git and --run-as-service are not in it.
ServiceOptionArgs service_option_args(const CommandLineOptions& options);

// UsageError "Windows Service options are only available in Windows" on any other platform.
void win_service_os_check(std::string_view platform = PLATFORM_NAME);

// UsageError with the message of the first rule the command-line values break.
void verify_win_service_parameters(const ServiceOptionArgs& args, const std::vector<std::string>& extra_qte_args);

// The start-up check: when any of --win-service, --run-as-service, --service-name or --service-desc is
// on the command line, the platform check and then the option rules. Reads no settings file.
void check_win_service_options(const CommandLineOptions& options, const std::vector<std::string>& extra_qte_args);

// The name the service control manager knows a service by: its display name without spaces.
std::string service_key_name(std::string_view display_name);

// What installation registers. Paths are absolute; the optional values only when the command line or the
// environment gave them.
struct ServiceInstallation {
    std::string service_name;
    std::string service_display_name;
    std::string service_description;
    std::string ini_file;
    std::optional<std::string> host_url;
    std::optional<std::string> env_id;
    std::string suite_root;
    std::optional<std::string> drive_port;
    std::string qte;
    std::string git;
    LogLevelOptions log_level = DEFAULT_LOG_LEVEL;
    std::string log_folder;
    std::optional<std::string> status_address;
    std::vector<std::string> extra_qte_args;
};

struct ResolvedSettings;

// The installation start-up asks for: names and description from the resolved service options and the
// chosen settings-file section, everything else as resolved.
ServiceInstallation service_installation(const ResolvedSettings& settings, const std::string& ini_file_abspath,
                                         const SettingsMap& config);

// "{service-desc}. ini-file: {ini}. env-name: {env_name}. host-url: {host_url}."
std::string service_description(const std::string& service_desc, const std::string& ini_file_abspath,
                                const std::string& env_name, const std::string& host_url);

// The arguments the service is started with: settings file, suite root and log folder always; host URL,
// environment ID and drive port when given; engine, git and log level only when not the defaults; the
// extra engine arguments after "--". --gui never: the engine has no user interface under a service.
std::vector<std::string> service_command_line(const ServiceInstallation& installation);

// PermissionError "Only an Administrator can perform this action" unless the user is an administrator.
void admin_rights_check(platform::windows::ServiceManager& manager);

// Registers the service with automatic start. The caller has checked the administrator right.
void install_service(platform::windows::ServiceManager& manager, const ServiceInstallation& installation);

// START, STOP, REMOVE (administrators only) or RESTART of the service with display name `service_name`.
void execute_win_service(platform::windows::ServiceManager& manager, ServiceOptions win_service,
                         const std::string& service_name);

// The control actions, which read no settings file.
inline bool is_service_control_action(std::optional<ServiceOptions> win_service) {
    return win_service && *win_service != ServiceOptions::install;
}

}  // namespace lumora::run_agent
