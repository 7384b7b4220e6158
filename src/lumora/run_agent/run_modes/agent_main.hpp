#pragma once
#include <string>
#include <vector>

#include "lumora/run_agent/startup/cli.hpp"

namespace lumora::run_agent {

// The command body: start-up sequence and run, every failure turned into a log record and a status.
int agent_main(const CommandLineOptions& options, const std::vector<std::string>& argv);

// The whole program: parse, run, and on a failure status write the error log record.
int run_command_line(const std::vector<std::string>& argv);

}  // namespace lumora::run_agent
