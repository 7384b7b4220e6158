#pragma once
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "lumora/run_agent/common/settings_map.hpp"

namespace lumora::run_agent {

// A value as the command line gave it: absent, text, a whole number or a flag.
using CliValue = std::variant<std::monostate, std::string, long long, bool>;

// Command line, then environment variable, then default. A command-line value that is empty or zero
// counts as not given; a setting given both ways logs a warning and the command line wins. A path comes back
// as normal_path makes it.
std::optional<std::string> get_arg_value(const CliValue& cli_value, const std::string& option_name,
                                         const std::optional<std::string>& env_var_name,
                                         const std::optional<std::string>& default_value, bool is_path = false);

// Every word after the first "--" of the raw argument list (program name first).
std::vector<std::string> parse_extra_qte_args(const std::vector<std::string>& argv);

// The six settings-file keys that environment variables override, each with its value when set and
// non-empty (host_url and token_url without trailing "/").
std::map<std::string, std::optional<std::string>> parse_keycloak_env_vars();

// Applies one environment override to `settings` (only a non-empty value overrides, with a warning).
void merge_config_ini_and_env_vars(SettingsMap& settings,
                                   const std::map<std::string, std::optional<std::string>>& env_values,
                                   const std::string& key);

// A path independent of the working folder: absolute, without "." or ".." components or a trailing
// separator (the root excepted).
std::string normal_path(const std::string& text);

// The chosen section of the settings file: its name and its settings.
struct SettingsSection {
    std::string name;
    SettingsMap settings;
};

// Reads `file` (an absolute path), selects the section for the selectors and applies the overrides. The
// client secret, from the file and from its environment variable, is kept out of every log from the start.
SettingsSection read_settings_section(const std::filesystem::path& file, const std::optional<std::string>& host_url,
                                      const std::optional<std::string>& env_id);
SettingsMap parse_ini_file(const std::filesystem::path& file, const std::optional<std::string>& host_url,
                           const std::optional<std::string>& env_id);

}  // namespace lumora::run_agent
