#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform::windows {

// What a hosted service tells the service control manager beyond the reports the dispatcher makes
// itself (start-pending, running, stopped).
class ServiceStatus {
public:
    virtual ~ServiceStatus() = default;
    virtual void report_stop_pending() = 0;
};

// The service hosted by this process.
class ServiceHandler {
public:
    virtual ~ServiceHandler() = default;
    // The service's work, on the thread the dispatcher gives it; the service ends when it returns.
    virtual void run() = 0;
    // A stop or shutdown request, on the dispatcher's control thread while run() goes on.
    virtual void stop() = 0;
};

// Makes the service once the service control manager has started it, with the arguments it passed.
using ServiceHandlerFactory =
    std::function<std::unique_ptr<ServiceHandler>(const std::vector<std::string>& args, ServiceStatus& status)>;

// Hosts one service in this process: blocks until it has stopped. Throws ServiceError when the process
// was not started by the service control manager, and elsewhere than on Windows.
void run_service_dispatcher(const std::string& service_name, ServiceHandlerFactory factory);

}  // namespace platform::windows
