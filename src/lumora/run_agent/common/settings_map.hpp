#pragma once
#include <map>
#include <string>

namespace lumora::run_agent {

// The chosen settings-file section, environment overrides applied. All values are text.
using SettingsMap = std::map<std::string, std::string>;

}  // namespace lumora::run_agent
