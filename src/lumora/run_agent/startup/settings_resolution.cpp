/*
 * Decides where a setting's value comes from and loads the agent's section of the settings file.
 * get_arg_value settles single options, while read_settings_section picks a section, checks its
 * required keys and lays the environment overrides over them. An override wins over the file, and
 * both kinds of precedence log a warning that names the setting but not its value. Secrets are
 * registered with the log before the settings that hold them are handed on.
 */
#include "lumora/run_agent/startup/settings_resolution.hpp"

#include <stdexcept>

#include "lumora/run_agent/common/agent_logger.hpp"
#include "lumora/run_agent/common/exceptions.hpp"
#include "platform/ini/ini_file.hpp"
#include "platform/log/secrets.hpp"
#include "platform/system/environment.hpp"
#include "platform/system/utf8_path.hpp"

namespace lumora::run_agent {
namespace fs = std::filesystem;
using platform::system::path_from_utf8;
using platform::system::path_to_utf8;

namespace {

constexpr const char* CLIENT_SECRET_KEY = "qte_client_secret";
constexpr const char* CLIENT_SECRET_VARIABLE = "ZAT_QTE_CLIENT_SECRET";

// Each of these must stand in the file's section. They are also the only keys for which
// read_settings_section applies an override, so a new entry in ENV_OVERRIDES has no effect there
// unless its key is listed here too.
const char* const REQUIRED_KEYS[] = {"host_url", "token_url", "env_id", "env_name", "qte_client_id", CLIENT_SECRET_KEY};

struct EnvOverride {
    const char* key;
    const char* variable;
    // Set for the two URLs, so that a value ending in "/" and one without it give the same
    // setting.
    bool strip_trailing_slashes;
};
const EnvOverride ENV_OVERRIDES[] = {
    {"host_url", "ZAT_HOST_URL", true},
    {"token_url", "ZAT_TOKEN_URL", true},
    {"qte_client_id", "ZAT_QTE_CLIENT_ID", false},
    {CLIENT_SECRET_KEY, CLIENT_SECRET_VARIABLE, false},
    {"env_id", "ZAT_EXEC_ENV_ID", false},
    {"env_name", "ZAT_EXEC_ENV_NAME", false},
};

// A variable that is set but empty counts as unset, so it can neither override a value nor cause a
// warning.
std::optional<std::string> non_empty_env(const std::string& name) {
    auto value = platform::system::environment_variable(name);
    if (!value || value->empty()) return std::nullopt;
    return value;
}

std::string strip_trailing_slashes(std::string text) {
    while (!text.empty() && text.back() == '/') text.pop_back();
    return text;
}

// Turns a command-line value into text, or into nothing when it is empty, zero, false or absent.
// The number 8080 gives "8080" and a set flag gives "True"; 0 gives nothing, so the lookup moves
// on to the environment.
std::optional<std::string> cli_text(const CliValue& value) {
    if (const auto* text = std::get_if<std::string>(&value)) {
        if (!text->empty()) return *text;
    } else if (const auto* number = std::get_if<long long>(&value)) {
        if (*number != 0) return std::to_string(*number);
    } else if (const auto* flag = std::get_if<bool>(&value)) {
        if (*flag) return std::string("True");
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> get_arg_value(const CliValue& cli_value, const std::string& option_name,
                                         const std::optional<std::string>& env_var_name,
                                         const std::optional<std::string>& default_value, bool is_path) {
    // Read even when the command line has a value, because the warning below needs to know that
    // both were given.
    const std::optional<std::string> env_value = env_var_name ? non_empty_env(*env_var_name) : std::nullopt;
    std::optional<std::string> result;
    if (auto cli = cli_text(cli_value)) {
        if (env_value) {
            std::string option = option_name;
            // Drops leading dashes for the message only: "--log-folder" is reported as
            // "log-folder".
            option.erase(0, option.find_first_not_of('-'));
            agent_logger().warn(
                "Setting [{}] is passed from both CLI args and env var({}). Using [{}] setting from command line "
                "argument",
                option, *env_var_name, option);
        }
        result = std::move(cli);
    } else if (env_value) {
        result = env_value;
    } else {
        result = default_value;
    }
    // Applies to the winning value whatever its source, defaults included. An empty one is left
    // alone, since making it absolute could turn "nothing" into a folder.
    if (is_path && result && !result->empty()) result = normal_path(*result);
    return result;
}

// Works on the text of the path and the working folder, so the path need not exist and symbolic
// links are not followed: ".." simply removes the component before it. On a POSIX system
// "/opt/a/../b/" becomes "/opt/b/" and then "/opt/b".
std::string normal_path(const std::string& text) {
    std::error_code ec;
    fs::path path = fs::absolute(path_from_utf8(text), ec);
    // On an error the result of absolute is empty, so the text as given is used and may stay
    // relative.
    if (ec) path = path_from_utf8(text);
    path = path.lexically_normal();
    // The root also lacks a file name, but it has no relative part either, so it keeps its
    // separator.
    if (!path.has_filename() && path.has_relative_path()) path = path.parent_path();  // a trailing separator
    return path_to_utf8(path);
}

std::vector<std::string> parse_extra_qte_args(const std::vector<std::string>& argv) {
    // Starts at 1 because the first word is the program name.
    for (std::size_t i = 1; i < argv.size(); ++i) {
        // Only the first "--" separates: from "agent -- -a -- b" the result is "-a", "--", "b".
        // When "--" is the last word the result is empty.
        if (argv[i] == "--") return {argv.begin() + static_cast<std::ptrdiff_t>(i) + 1, argv.end()};
    }
    return {};
}

// The map holds an entry for every overridable key, with an empty optional where the variable
// gives nothing, so a key being present does not mean that it has a value.
std::map<std::string, std::optional<std::string>> parse_keycloak_env_vars() {
    std::map<std::string, std::optional<std::string>> values;
    for (const auto& override : ENV_OVERRIDES) {
        auto value = non_empty_env(override.variable);
        if (value && override.strip_trailing_slashes) value = strip_trailing_slashes(*value);
        // Checked again after the stripping: a value of "/" has become empty and must not override
        // the file.
        values[override.key] = value && !value->empty() ? value : std::nullopt;
    }
    return values;
}

void merge_config_ini_and_env_vars(SettingsMap& settings,
                                   const std::map<std::string, std::optional<std::string>>& env_values,
                                   const std::string& key) {
    auto it = env_values.find(key);
    if (it == env_values.end() || !it->second || it->second->empty()) return;
    agent_logger().warn("Using [{}] setting from env var", key);
    settings[key] = *it->second;
}

// Throws UsageError when the file is missing or only one selector is given, and runtime_error when
// the file lacks the section or a required key. With no selector at all, the first section is
// taken.
SettingsSection read_settings_section(const fs::path& file, const std::optional<std::string>& host_url,
                                      const std::optional<std::string>& env_id) {
    // Masked before anything about the settings can reach a log. A value the INI reader cannot resolve is
    // never quoted by its error, so only resolved values need masking.
    if (auto secret = non_empty_env(CLIENT_SECRET_VARIABLE)) platform::log::register_secret(*secret);
    std::error_code ec;
    // With an error code passed, a path that cannot be examined ends in this UsageError as well,
    // not in a filesystem exception.
    if (!fs::is_regular_file(file, ec)) throw UsageError("File '" + path_to_utf8(file) + "' does not exist");
    const auto ini = platform::ini::IniFile::read(file, {{"verify_ssl", "1"}});

    std::string section;
    if (host_url && env_id) {
        // Section names have the form host^environment: host "h/" with environment "42" looks for
        // "h^42". Only the selector is stripped, so a section whose name has a "/" before the "^"
        // is not found.
        section = strip_trailing_slashes(*host_url) + "^" + *env_id;
        if (!ini.has_section(section)) {
            throw std::runtime_error(path_to_utf8(file) + " does not contain data for environment ID " + *env_id +
                                     " on host " + *host_url);
        }
    } else if (host_url || env_id) {
        throw UsageError(
            "--host-url and --env-id need to be used together to select the appropriate section of the "
            "environment settings(.ini) file");
    } else {
        // Must come before front(), which has no defined result on an empty list.
        if (ini.sections().empty()) throw std::runtime_error(path_to_utf8(file) + " does not contain any sections");
        section = ini.sections().front();
    }

    // The file's secret is masked even if the environment variable is about to replace it.
    if (auto secret = ini.get(section, CLIENT_SECRET_KEY)) platform::log::register_secret(*secret);
    const auto env_values = parse_keycloak_env_vars();
    SettingsMap settings;
    // Copies the whole section, optional keys included; the loop below then replaces required ones
    // in place.
    for (auto& [key, value] : ini.items(section)) settings[key] = value;
    for (const char* key : REQUIRED_KEYS) {
        // Looks at the file, not at the merged settings, so an environment variable cannot stand
        // in for a key that the section lacks.
        if (!ini.has_option(section, key)) {
            throw std::runtime_error(path_to_utf8(file) + " section " + section + " does not contain required option " +
                                     key);
        }
        merge_config_ini_and_env_vars(settings, env_values, key);
    }
    // The name stays as chosen in the file. After an override of host_url or env_id it can
    // therefore differ from the values in the settings.
    return {section, settings};
}

SettingsMap parse_ini_file(const fs::path& file, const std::optional<std::string>& host_url,
                           const std::optional<std::string>& env_id) {
    return read_settings_section(file, host_url, env_id).settings;
}

}  // namespace lumora::run_agent
