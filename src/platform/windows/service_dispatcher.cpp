/*
 * Runs one service inside this process and translates between the service control manager's
 * callbacks and a ServiceHandler. run_service_dispatcher fills a HostedService on its stack,
 * publishes it through a global pointer and blocks in the Windows dispatcher, which starts
 * service_main on another thread and calls control_handler on the blocked one. Those two share the
 * handler under the mutex, and a normal run reports start-pending, running and stopped in that
 * order.
 */
#include "platform/windows/service_dispatcher.hpp"

#include <windows.h>

#include <mutex>

#include "platform/system/windows/text.hpp"
#include "platform/windows/service_manager.hpp"

namespace platform::windows {
namespace {

using system::windows::error_text;
using system::windows::widen;

// The service control manager calls back through plain functions: the one hosted service lives here.
struct HostedService final : ServiceStatus {
    std::wstring name;
    ServiceHandlerFactory factory;
    SERVICE_STATUS_HANDLE status_handle = nullptr;
    std::mutex mutex;  // guards handler against a stop request arriving while it is made or ended
    std::unique_ptr<ServiceHandler> handler;
    DWORD checkpoint = 0;

    // Pending states carry a rising checkpoint and a wait hint of 30000 ms, which tell the manager
    // that work goes on: the start-pending report has checkpoint 1, a stop-pending one after it 2.
    // Stop and shutdown are accepted just while running.
    void report(DWORD state, DWORD exit_code = NO_ERROR) {
        SERVICE_STATUS status{};
        status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
        status.dwCurrentState = state;
        status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
        status.dwWin32ExitCode = exit_code;
        const bool pending = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING;
        status.dwCheckPoint = pending ? ++checkpoint : 0;
        status.dwWaitHint = pending ? 30000 : 0;
        SetServiceStatus(status_handle, &status);
    }

    void report_stop_pending() override { report(SERVICE_STOP_PENDING); }
};

// Set before the dispatcher starts and cleared after it returns; the callbacks use it without a
// null check.
HostedService* hosted = nullptr;

DWORD WINAPI control_handler(DWORD control, DWORD, void*, void*) {
    switch (control) {
        case SERVICE_CONTROL_STOP:
        case SERVICE_CONTROL_SHUTDOWN: {
            // Holding the lock through stop() keeps service_main from destroying the handler
            // meanwhile.
            std::lock_guard lock(hosted->mutex);
            if (hosted->handler) hosted->handler->stop();
            return NO_ERROR;
        }
        case SERVICE_CONTROL_INTERROGATE: return NO_ERROR;
        default: return ERROR_CALL_NOT_IMPLEMENTED;
    }
}

void WINAPI service_main(DWORD argc, wchar_t** argv) {
    hosted->status_handle = RegisterServiceCtrlHandlerExW(hosted->name.c_str(), control_handler, nullptr);
    if (!hosted->status_handle) return;
    hosted->report(SERVICE_START_PENDING);
    std::vector<std::string> args;
    for (DWORD i = 0; i < argc; ++i) args.push_back(system::windows::narrow(argv[i]));
    ServiceHandler* handler = nullptr;
    try {
        std::lock_guard lock(hosted->mutex);
        hosted->handler = hosted->factory(args, *hosted);
        // run() is called through this pointer without the lock; otherwise a stop request would
        // wait for the service to end.
        handler = hosted->handler.get();
    } catch (...) {
        hosted->report(SERVICE_STOPPED, ERROR_SERVICE_SPECIFIC_ERROR);
        return;
    }
    hosted->report(SERVICE_RUNNING);
    DWORD exit_code = NO_ERROR;
    try {
        handler->run();
    } catch (...) {
        exit_code = ERROR_SERVICE_SPECIFIC_ERROR;  // the handler logs its own failures
    }
    {
        std::lock_guard lock(hosted->mutex);
        hosted->handler.reset();
    }
    hosted->report(SERVICE_STOPPED, exit_code);
}

}  // namespace

void run_service_dispatcher(const std::string& service_name, ServiceHandlerFactory factory) {
    HostedService service;
    service.name = widen(service_name);
    service.factory = std::move(factory);
    hosted = &service;
    SERVICE_TABLE_ENTRYW table[] = {{service.name.data(), service_main}, {nullptr, nullptr}};
    const BOOL dispatched = StartServiceCtrlDispatcherW(table);
    // Read before another call can overwrite it.
    const DWORD error = GetLastError();
    hosted = nullptr;
    if (!dispatched) throw ServiceError("Cannot host service '" + service_name + "': " + error_text(error));
}

}  // namespace platform::windows
