/*
 * Gathers the startup options into one flat structure, so that later code need not ask where a
 * value came from. Text options go through get_arg_value, each with its own environment variable
 * and default where it has one; the git command, the service options and the flags come from the
 * command line alone. Settings with a default end as plain strings, while the others stay optional
 * so that their absence remains visible.
 */
#include "lumora/run_agent/startup/resolved_settings.hpp"

#include <filesystem>

#include "lumora/run_agent/commands/git_programs.hpp"
#include "lumora/run_agent/startup/default_folders.hpp"
#include "lumora/run_agent/startup/settings_resolution.hpp"
#include "platform/system/utf8_path.hpp"

namespace lumora::run_agent {
namespace fs = std::filesystem;

namespace {

// An absent option becomes the monostate alternative, which get_arg_value passes over in favour of
// the environment variable or the default.
template <typename T>
CliValue cli(const std::optional<T>& value) {
    return value ? CliValue(*value) : CliValue();
}

// Each call below wraps a lookup that has a default, so a value is present and the "" only
// satisfies the type.
std::string required(std::optional<std::string> value) { return value.value_or(""); }

// A bare command name is looked up on the search path when run; anything else is a path.
std::string git_command(const std::optional<std::string>& given) {
    if (!given) return get_default_git_path();
    // "git" has no parent path and stays as it is; "tools/git" becomes absolute and no longer
    // depends on the working folder.
    return fs::path(*given).has_parent_path() ? normal_path(*given) : *given;
}

}  // namespace

ResolvedSettings resolve_settings(const CommandLineOptions& o, std::vector<std::string> extra_qte_args) {
    ResolvedSettings s;
    s.service_name =
        required(get_arg_value(cli(o.service_name), "service-name", {}, std::string(DEFAULT_SERVICE_NAME)));
    s.service_desc =
        required(get_arg_value(cli(o.service_desc), "service-desc", {}, std::string(DEFAULT_SERVICE_DESC)));
    s.ini_file = required(get_arg_value(cli(o.ini_file), "ini-file", "ZAT_AGENT_INI_FILE",
                                        platform::system::path_to_utf8(default_ini_path()), true));
    // Left optional, like env_id: read_settings_section distinguishes both given, one given and
    // none given.
    s.host_url = get_arg_value(cli(o.host_url), "host-url", "ZAT_HOST_URL", {});
    s.env_id = get_arg_value(cli(o.env_id), "env-id", "ZAT_EXEC_ENV_ID", {});
    s.suite_root = required(get_arg_value(cli(o.suite_root), "suite-root", "TANDRO_SUITE_ROOT",
                                          platform::system::path_to_utf8(default_suite_root()), true));
    // The enum travels as text so that it follows the same lookup as the other options; the empty
    // braces mean that no environment variable is consulted.
    const auto gui = get_arg_value(o.gui ? CliValue(std::string(to_text(*o.gui))) : CliValue(), "gui", {},
                                   std::string(to_text(DEFAULT_GUI_OPTIONS)));
    // Text that names no GUI option falls back to the default instead of failing.
    s.gui = gui_option_from_text(required(gui)).value_or(DEFAULT_GUI_OPTIONS);
    s.drive_port = get_arg_value(cli(o.drive_port), "drive-port", "TANDRO_PORT", {});
    s.qte = required(
        get_arg_value(cli(o.qte), "qte", "TANDRO_EXEC", platform::system::path_to_utf8(default_qte_path()), true));
    const auto level = get_arg_value(o.log_level ? CliValue(std::string(to_text(*o.log_level))) : CliValue(),
                                     "log-level", {}, std::string(to_text(DEFAULT_LOG_LEVEL)));
    s.log_level = log_level_from_text(required(level)).value_or(DEFAULT_LOG_LEVEL);
    s.log_folder = required(get_arg_value(cli(o.log_folder), "log-folder", "ZAT_AGENT_LOG_FOLDER",
                                          platform::system::path_to_utf8(default_log_folder()), true));
    // "--proxy ''" says no proxy: an empty value from the command line counts, unlike for the other options.
    s.proxy = o.proxy && o.proxy->empty() ? o.proxy : get_arg_value(cli(o.proxy), "proxy", "ZAT_PROXY", {});
    s.status_address = get_arg_value(cli(o.status_address), "status-address", "ZAT_STATUS_ADDRESS", {});
    s.git = git_command(o.git);
    s.win_service = o.win_service;
    s.run_as_service = o.run_as_service;
    s.check = o.check;
    s.extra_qte_args = std::move(extra_qte_args);
    return s;
}

}  // namespace lumora::run_agent
