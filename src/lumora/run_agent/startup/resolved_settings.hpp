#pragma once
#include <optional>
#include <string>
#include <vector>

#include "lumora/run_agent/common/options.hpp"
#include "lumora/run_agent/startup/cli.hpp"

namespace lumora::run_agent {

// Every setting after the precedence rule (command line, environment variable, built-in default).
struct ResolvedSettings {
    std::string service_name;
    std::string service_desc;
    std::string ini_file;
    std::optional<std::string> host_url;
    std::optional<std::string> env_id;
    std::string suite_root;
    GuiOptions gui = DEFAULT_GUI_OPTIONS;
    std::optional<std::string> drive_port;
    std::string qte;
    LogLevelOptions log_level = DEFAULT_LOG_LEVEL;
    std::string log_folder;
    // Absent: the environment's proxy variables decide; "": no proxy.
    std::optional<std::string> proxy;
    // "HOST:PORT" of the status endpoint; absent: none.
    std::optional<std::string> status_address;
    std::string git;
    std::optional<ServiceOptions> win_service;
    bool run_as_service = false;
    bool check = false;
    std::vector<std::string> extra_qte_args;
};

ResolvedSettings resolve_settings(const CommandLineOptions& options, std::vector<std::string> extra_qte_args);

}  // namespace lumora::run_agent
