/*
 * Ends the channel at shutdown, leaving the process at once when a procedure outlives the wait in
 * close_connection().
 */
#include "lumora/run_agent/channel/channel_shutdown.hpp"

#include <cstdlib>

#include <spdlog/spdlog.h>

#include "lumora/run_agent/channel/vedrive_client.hpp"
#include "lumora/run_agent/common/agent_logger.hpp"
#include "lumora/run_agent/common/constants.hpp"

namespace lumora::run_agent {

void finish_channel(VEDriveClient& channel) {
    if (channel.close_connection()) return;
    agent_logger().error("A procedure did not end in time after the stop; the agent exits without waiting for it");
    // std::_Exit runs no destructors or exit handlers, so buffered log lines must be flushed
    // first.
    spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& logger) { logger->flush(); });
    std::_Exit(static_cast<int>(ExitCode::SUCCESS));
}

}  // namespace lumora::run_agent
