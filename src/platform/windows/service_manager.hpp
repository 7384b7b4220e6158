#pragma once
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace platform::windows {

// A failure of the service control manager (no such service, already running, access denied); the
// message names the action and the service.
class ServiceError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A service that runs this process's own executable with `arguments` and starts with the machine.
struct ServiceDefinition {
    std::string name;  // the key the service control manager knows it by
    std::string display_name;
    std::string description;
    std::vector<std::string> arguments;  // after the program; quoted so that the C runtime splits them back
};

// The Windows service control manager, and the shell's administrator test that guards changes to it.
class ServiceManager {
public:
    virtual ~ServiceManager() = default;

    virtual bool user_is_admin() = 0;
    virtual void install(const ServiceDefinition& definition) = 0;
    virtual void start(const std::string& name) = 0;
    // Returns once the service has reported that it stopped.
    virtual void stop(const std::string& name) = 0;
    virtual void remove(const std::string& name) = 0;
    // Stops the service if it runs, waits for that, then starts it.
    virtual void restart(const std::string& name) = 0;
};

// The system's service control manager. Elsewhere than on Windows it throws ServiceError.
std::unique_ptr<ServiceManager> system_service_manager();

}  // namespace platform::windows
