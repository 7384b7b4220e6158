#pragma once
#include <spdlog/logger.h>

namespace lumora::run_agent {

inline constexpr const char* AGENT_LOGGER = "run_agent";
inline constexpr const char* STOMP_LOGGER = "stomp";
inline constexpr const char* ERROR_LOGGER = "error_logger";

// The logger every record of the agent itself goes through.
spdlog::logger& agent_logger();

}  // namespace lumora::run_agent
