/*
 * Looks up the agent's logger on the first call and keeps it for later ones.
 */
#include "lumora/run_agent/common/agent_logger.hpp"

#include "platform/log/loggers.hpp"

namespace lumora::run_agent {

spdlog::logger& agent_logger() {
    static const auto logger = platform::log::get_logger(AGENT_LOGGER);
    return *logger;
}

}  // namespace lumora::run_agent
