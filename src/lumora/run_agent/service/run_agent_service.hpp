#pragma once
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/event_loop/io_context_fwd.hpp"
#include "platform/windows/service_dispatcher.hpp"

namespace lumora::run_agent {

class Client;
class VEDriveClient;
class VarekEngineRunner;

// The agent as a Windows service: the same channel and event loop as in the foreground, started and
// stopped by the service control manager.
class RunAgentService final : public platform::windows::ServiceHandler {
public:
    static constexpr std::string_view SERVICE_NAME = "ZATRunAgent";
    static constexpr std::string_view SERVICE_DISPLAY_NAME = "ZAT Run Agent";
    static constexpr std::string_view SERVICE_DESCRIPTION = "Lumora ZAT Run Agent";

    // Set once by run_service before the service is hosted; read only afterwards.
    static inline std::shared_ptr<Client> client;
    static inline VEDriveClient* vedrive_client = nullptr;
    static inline VarekEngineRunner* runner = nullptr;
    static inline boost::asio::io_context* event_loop = nullptr;

    RunAgentService(const std::vector<std::string>& args, platform::windows::ServiceStatus& status);

    // Connects the channel and runs the event loop until SvcStop (or the channel) stops it.
    void SvcDoRun();
    // Reports stop-pending, then stops the engine and the channel, which stops the event loop.
    void SvcStop();

    void run() override { SvcDoRun(); }
    void stop() override { SvcStop(); }

private:
    platform::windows::ServiceStatus& status_;
};

// Hosts the agent as the service; returns when the service has stopped.
void run_service(std::shared_ptr<Client> client, VEDriveClient& vedrive_client, VarekEngineRunner& runner,
                 boost::asio::io_context& event_loop);

}  // namespace lumora::run_agent
