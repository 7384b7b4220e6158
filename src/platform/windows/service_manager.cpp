/*
 * Installs, starts, stops, restarts and removes Windows services by name. Each of these operations
 * opens a short-lived connection to the service control manager and, except for installing, a
 * handle to the service with just the rights it needs. A failed call goes through fail, which
 * turns the thread's last error into a ServiceError, and the handles close while that exception
 * unwinds. Stopping is asynchronous, so stop and restart poll the state until the service has
 * stopped.
 */
#include "platform/windows/service_manager.hpp"

#include <windows.h>
#include <shlobj.h>

#include <chrono>
#include <thread>
#include <utility>

#include "platform/process/windows/command_line.hpp"
#include "platform/system/executable_path.hpp"
#include "platform/system/utf8_path.hpp"
#include "platform/system/windows/text.hpp"

namespace platform::windows {
namespace {

using system::windows::error_text;
using system::windows::widen;

// How long stop and restart wait for a service to report that it stopped.
constexpr auto STOP_WAIT = std::chrono::seconds(60);
// About 240 queries fit into the 60 s wait.
constexpr auto STATUS_POLL = std::chrono::milliseconds(250);

// Owns one handle and closes it once. Null, the result of a failed open, is allowed and left for
// the caller to test.
class ServiceHandle {
public:
    explicit ServiceHandle(SC_HANDLE handle) : handle_(handle) {}
    ~ServiceHandle() {
        if (handle_) CloseServiceHandle(handle_);
    }
    // Emptying the source keeps the handle from being closed twice.
    ServiceHandle(ServiceHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    ServiceHandle(const ServiceHandle&) = delete;
    ServiceHandle& operator=(const ServiceHandle&) = delete;
    SC_HANDLE get() const { return handle_; }

private:
    SC_HANDLE handle_;
};

// Call it straight after the failed Windows call, before another one replaces the last error.
[[noreturn]] void fail(const std::string& what, const std::string& name) {
    throw ServiceError("Cannot " + what + " service '" + name + "': " + error_text(GetLastError()));
}

// The service runs the executable that installs it.
std::string own_executable() {
    try {
        return system::path_to_utf8(system::executable_path());
    } catch (const std::runtime_error& e) {
        throw ServiceError(e.what());
    }
}

class SystemServiceManager final : public ServiceManager {
public:
    bool user_is_admin() override { return IsUserAnAdmin() != FALSE; }

    void install(const ServiceDefinition& definition) override {
        std::vector<std::string> command{own_executable()};
        command.insert(command.end(), definition.arguments.begin(), definition.arguments.end());
        // Windows stores the program and its arguments as one string, so they are quoted and
        // joined here.
        const std::wstring binary_path = widen(process::windows::build_command_line(command));
        ServiceHandle manager = open_manager(SC_MANAGER_CREATE_SERVICE, definition.name);
        ServiceHandle service(CreateServiceW(manager.get(), widen(definition.name).c_str(),
                                             widen(definition.display_name).c_str(), SERVICE_ALL_ACCESS,
                                             SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                                             binary_path.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
        if (!service.get()) fail("install", definition.name);
        // CreateServiceW has no parameter for the description, so a second call sets it; its
        // structure wants a writable buffer.
        std::wstring description = widen(definition.description);
        SERVICE_DESCRIPTIONW text{description.data()};
        if (!ChangeServiceConfig2W(service.get(), SERVICE_CONFIG_DESCRIPTION, &text)) fail("describe", definition.name);
    }

    void start(const std::string& name) override {
        ServiceHandle service = open_service(name, SERVICE_START);
        if (!StartServiceW(service.get(), 0, nullptr)) fail("start", name);
    }

    void stop(const std::string& name) override {
        ServiceHandle service = open_service(name, SERVICE_STOP | SERVICE_QUERY_STATUS);
        SERVICE_STATUS status{};
        // This call fails for a service that is not running, so stop throws where restart goes on.
        if (!ControlService(service.get(), SERVICE_CONTROL_STOP, &status)) fail("stop", name);
        wait_until_stopped(service, name);
    }

    void remove(const std::string& name) override {
        ServiceHandle service = open_service(name, DELETE);
        // Windows marks the service for deletion; the entry goes once it has stopped and its open
        // handles are closed.
        if (!DeleteService(service.get())) fail("remove", name);
    }

    void restart(const std::string& name) override {
        {
            ServiceHandle service = open_service(name, SERVICE_STOP | SERVICE_QUERY_STATUS);
            SERVICE_STATUS status{};
            if (ControlService(service.get(), SERVICE_CONTROL_STOP, &status)) wait_until_stopped(service, name);
            else if (GetLastError() != ERROR_SERVICE_NOT_ACTIVE) fail("stop", name);
        }
        // start opens its own handle, as the one above lacks SERVICE_START.
        start(name);
    }

private:
    static ServiceHandle open_manager(DWORD rights, const std::string& name) {
        ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, rights));
        if (!manager.get()) fail("reach the service control manager for", name);
        return manager;
    }

    // The manager handle closes on return; the service handle stays valid without it.
    static ServiceHandle open_service(const std::string& name, DWORD rights) {
        ServiceHandle manager = open_manager(SC_MANAGER_CONNECT, name);
        ServiceHandle service(OpenServiceW(manager.get(), widen(name).c_str(), rights));
        if (!service.get()) fail("open", name);
        return service;
    }

    static void wait_until_stopped(const ServiceHandle& service, const std::string& name) {
        // A steady clock keeps changes of the system time out of the deadline.
        const auto deadline = std::chrono::steady_clock::now() + STOP_WAIT;
        SERVICE_STATUS status{};
        while (QueryServiceStatus(service.get(), &status) && status.dwCurrentState != SERVICE_STOPPED) {
            if (std::chrono::steady_clock::now() > deadline)
                throw ServiceError("Service '" + name + "' did not stop within " + std::to_string(STOP_WAIT.count()) +
                                   "s");
            std::this_thread::sleep_for(STATUS_POLL);
        }
        // Another state here means that a query failed: status then holds zero or the last state
        // read.
        if (status.dwCurrentState != SERVICE_STOPPED) fail("query", name);
    }
};

}  // namespace

std::unique_ptr<ServiceManager> system_service_manager() { return std::make_unique<SystemServiceManager>(); }

}  // namespace platform::windows
