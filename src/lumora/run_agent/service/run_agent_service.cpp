/*
 * Runs the agent's channel and event loop under the Windows service dispatcher. run_service stores
 * the agent's objects in static members and then enters the dispatcher, which creates the handler
 * through a factory. SvcDoRun blocks in the event loop until SvcStop, or the channel itself, ends
 * it.
 */
#include "lumora/run_agent/service/run_agent_service.hpp"

#include <exception>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "lumora/run_agent/channel/channel_shutdown.hpp"
#include "lumora/run_agent/channel/vedrive_client.hpp"
#include "lumora/run_agent/common/agent_logger.hpp"
#include "lumora/run_agent/endpoint/client.hpp"
#include "lumora/run_agent/engine/varek_engine_runner.hpp"
#include "platform/log/loggers.hpp"
#include "platform/process/process.hpp"

namespace lumora::run_agent {
RunAgentService::RunAgentService(const std::vector<std::string>& args, platform::windows::ServiceStatus& status)
    : status_(status) {
    agent_logger().debug("init {}", platform::process::join_command_line(args));
}

void RunAgentService::SvcDoRun() {
    try {
        vedrive_client->start();
        agent_logger().debug("Starting event loop");
        // Without an engine the loop may have nothing to do: it runs until the channel stops it.
        const auto keep_running = boost::asio::make_work_guard(*event_loop);
        // Blocks for the life of the service; the work guard above keeps it from returning for
        // lack of work.
        event_loop->run();
        // Before the service manager hears that the service stopped: nothing of it may still run then.
        finish_channel(*vedrive_client);
        agent_logger().info("Exiting");
    } catch (const std::exception& e) {
        // The failure ends in the log, and SvcDoRun returns normally to the dispatcher.
        platform::log::log_exception(agent_logger(), spdlog::level::err,
                                     std::string("Exiting with exception: ") + e.what(), std::current_exception());
    }
}

void RunAgentService::SvcStop() {
    // Comes first, so the service manager knows a stop is under way before the engine and the
    // channel take their time.
    status_.report_stop_pending();
    runner->stop();
    vedrive_client->stop();
}

void run_service(std::shared_ptr<Client> client, VEDriveClient& vedrive_client, VarekEngineRunner& runner,
                 boost::asio::io_context& event_loop) {
    // The factory receives only arguments and status, so everything else must be in place before
    // the dispatcher starts. The client is shared; the other three are borrowed and must outlive
    // the call.
    RunAgentService::client = std::move(client);
    RunAgentService::vedrive_client = &vedrive_client;
    RunAgentService::runner = &runner;
    RunAgentService::event_loop = &event_loop;
    platform::windows::run_service_dispatcher(
        std::string(RunAgentService::SERVICE_NAME),
        [](const std::vector<std::string>& args, platform::windows::ServiceStatus& status) {
            return std::make_unique<RunAgentService>(args, status);
        });
}

}  // namespace lumora::run_agent
