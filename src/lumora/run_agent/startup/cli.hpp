#pragma once
#include <optional>
#include <string>
#include <vector>

#include "lumora/run_agent/common/options.hpp"
#include "platform/log/record_format.hpp"

namespace lumora::run_agent {

// The options as given on the command line; each is absent unless given there (defaults and environment
// variables are applied later by get_arg_value, so that an environment variable can stand between them).
// An option given more than once keeps its last value.
struct CommandLineOptions {
    std::optional<std::string> ini_file;
    std::optional<std::string> host_url;
    std::optional<long long> env_id;
    std::optional<std::string> suite_root;
    std::optional<GuiOptions> gui;
    std::optional<long long> drive_port;
    std::optional<std::string> qte;
    std::optional<std::string> git;
    std::optional<LogLevelOptions> log_level;
    std::optional<std::string> log_folder;
    std::optional<platform::log::RecordLayout> log_format;
    // Given empty ("--proxy ''") it means no proxy, unlike the other options.
    std::optional<std::string> proxy;
    std::optional<std::string> status_address;
    std::optional<ServiceOptions> win_service;
    std::optional<std::string> service_name;
    std::optional<std::string> service_desc;
    bool run_as_service = false;
    bool check = false;
    // Words before "--" that are no option of the agent, in command-line order; they are ignored.
    std::vector<std::string> unknown_words;
};

// Either the options to run with, or the status to end with at once (help and version: 0; a value the
// parser refuses: 2, after its usage message on standard error).
struct ParsedCommandLine {
    std::optional<CommandLineOptions> options;
    int exit_status = 0;
};

// --help and --version win over every other word before "--", valid or not.
ParsedCommandLine parse_command_line(const std::vector<std::string>& argv);

// A usage error found after parsing, reported as the parser reports its own (usage line and message on
// standard error).
void report_usage_error(const std::vector<std::string>& argv, const std::string& message);

// The help screen (also printed by --help).
std::string help_text(const std::string& program_name);

}  // namespace lumora::run_agent
