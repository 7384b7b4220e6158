/*
 * Turns the resolved settings into a parsed configuration and a log file. The ini file is parsed
 * first because the log file takes its name from the configuration's env_name.
 */
#include "lumora/run_agent/foreground.hpp"

#include <filesystem>
#include <stdexcept>

#include "lumora/run_agent/common.hpp"
#include "lumora/run_agent/logging_setup.hpp"

namespace lumora::run_agent {
namespace fs = std::filesystem;

int run_agent(const ResolvedSettings& settings) {
    const fs::path ini_file_abspath = fs::absolute(settings.ini_file);
    const SettingsMap config = parse_ini_file(ini_file_abspath, settings.host_url, settings.env_id);
    // at() throws std::out_of_range when the configuration has no env_name.
    setup_file_logging(settings.log_level, fs::path(settings.log_folder) / (config.at("env_name") + ".txt"));
    // The broker channel that keeps the agent running joins here.
    throw std::runtime_error("This build of the agent cannot connect to the ZAT server yet");
}

}  // namespace lumora::run_agent
