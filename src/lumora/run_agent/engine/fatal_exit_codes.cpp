#include "lumora/run_agent/engine/fatal_exit_codes.hpp"

namespace lumora::run_agent {

// The engine's own codes for conditions that a relaunch repeats rather than mends.
const ExitCodeTable FATAL_QTE_EXIT_CODES = {
    {10, "No valid licence is available for Lumora Functional"},
    {11, "The Lumora Functional installation is damaged or incomplete"},
    {12, "The drive port is already in use"},
};

}  // namespace lumora::run_agent
