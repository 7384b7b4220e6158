// The Windows facilities where there is no Windows: services are refused, the console needs nothing.
#include "platform/windows/console.hpp"
#include "platform/windows/service_dispatcher.hpp"
#include "platform/windows/service_manager.hpp"

namespace platform::windows {

std::unique_ptr<ServiceManager> system_service_manager() {
    throw ServiceError("Windows services exist only on Windows");
}

void run_service_dispatcher(const std::string&, ServiceHandlerFactory) {
    throw ServiceError("Windows services exist only on Windows");
}

void disable_console_quick_edit() noexcept {}

}  // namespace platform::windows
