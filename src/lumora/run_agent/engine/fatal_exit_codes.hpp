#pragma once
#include <map>
#include <string>

namespace lumora::run_agent {

// Keyed by the engine's exit status (see platform::process::ExitStatus).
using ExitCodeTable = std::map<long long, std::string>;
// Engine exit statuses after which relaunching cannot help; they are reported to the server instead.
extern const ExitCodeTable FATAL_QTE_EXIT_CODES;

}  // namespace lumora::run_agent
