/*
 * Implements process control and job objects on top of Win32 handles. Most calls open the process
 * by ID for just the rights they need, act on it and close the handle on return; a process that no
 * longer exists yields an empty handle rather than an error. Waiting and finding descendants are
 * passed on to the process tree code. The control object has no state of its own, so one instance
 * serves all callers.
 */
#include "platform/process/process_control.hpp"

#include <windows.h>

#include <filesystem>

#include "platform/process/process.hpp"
#include "platform/process/process_tree.hpp"
#include "platform/system/windows/text.hpp"

namespace platform::process {
namespace {

using system::windows::error_text;

// A process to act on, or an empty handle when it no longer exists.
UniqueHandle open_process(Pid pid, DWORD rights) {
    HANDLE handle = OpenProcess(rights, FALSE, pid);
    if (handle != nullptr) return UniqueHandle(handle);
    // Windows reports this error for an ID that no process has. Other errors, such as denied
    // access, throw.
    if (GetLastError() == ERROR_INVALID_PARAMETER) return UniqueHandle();
    throw ProcessError("Cannot open process " + std::to_string(pid) + ": " + error_text(GetLastError()));
}

// Processes started with CREATE_BREAKAWAY_FROM_JOB leave the job; closing the last handle ends the rest.
class WindowsJob final : public Job {
public:
    WindowsJob() : job_(CreateJobObjectW(nullptr, nullptr)) {
        if (!job_) throw ProcessError("Cannot create a job object: " + error_text(GetLastError()));
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        // The limits are read first so that setting the two flags leaves the others as they were.
        // If either call throws, job_ is already built and closes the job.
        if (!QueryInformationJobObject(job_.get(), JobObjectExtendedLimitInformation, &limits, sizeof(limits), nullptr))
            throw ProcessError("Cannot read the job object's limits: " + error_text(GetLastError()));
        limits.BasicLimitInformation.LimitFlags |= JOB_OBJECT_LIMIT_BREAKAWAY_OK | JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (!SetInformationJobObject(job_.get(), JobObjectExtendedLimitInformation, &limits, sizeof(limits)))
            throw ProcessError("Cannot set the job object's limits: " + error_text(GetLastError()));
    }

    // Unlike the calls that use open_process, this throws when the process is already gone. The
    // process handle is needed only for the assignment; membership outlasts it.
    void assign(Pid pid) override {
        UniqueHandle process(OpenProcess(PROCESS_SET_QUOTA | PROCESS_TERMINATE, FALSE, pid));
        if (!process)
            throw ProcessError("Cannot open process " + std::to_string(pid) + ": " + error_text(GetLastError()));
        if (!AssignProcessToJobObject(job_.get(), process.get()))
            throw ProcessError("Cannot assign process " + std::to_string(pid) +
                               " to the job object: " + error_text(GetLastError()));
    }

    void terminate(unsigned exit_code) override {
        if (!TerminateJobObject(job_.get(), exit_code))
            throw ProcessError("Cannot terminate the job object: " + error_text(GetLastError()));
    }

    std::vector<Pid> members() const override {
        // The structure has room for one ID itself, so the buffer holds 1025; with more processes
        // in the job the query fails and this throws.
        std::vector<char> buffer(sizeof(JOBOBJECT_BASIC_PROCESS_ID_LIST) + 1024 * sizeof(ULONG_PTR));
        auto* list = reinterpret_cast<JOBOBJECT_BASIC_PROCESS_ID_LIST*>(buffer.data());
        if (!QueryInformationJobObject(job_.get(), JobObjectBasicProcessIdList, list, static_cast<DWORD>(buffer.size()),
                                       nullptr))
            throw ProcessError("Cannot list the job object's processes: " + error_text(GetLastError()));
        std::vector<Pid> pids;
        for (DWORD i = 0; i < list->NumberOfProcessIdsInList; ++i)
            pids.push_back(static_cast<Pid>(list->ProcessIdList[i]));
        return pids;
    }

private:
    UniqueHandle job_;
};

class WindowsProcessControl final : public ProcessControl {
public:
    bool exists(Pid pid) override {
        UniqueHandle process = open_process(pid, PROCESS_QUERY_LIMITED_INFORMATION);
        DWORD code = 0;
        // Opening is not enough: an ended process can still be opened while someone holds a handle
        // to it, so the exit code is checked as well.
        return process && GetExitCodeProcess(process.get(), &code) && code == STILL_ACTIVE;
    }

    // The qualified name picks the free function; without it the method would call itself.
    std::vector<Pid> descendants(Pid root) override { return process::descendants(root); }

    // A console engine has no window to close: the ordinary request is the forced end as well.
    void terminate(Pid pid) override { kill(pid); }

    void kill(Pid pid) override {
        UniqueHandle process = open_process(pid, PROCESS_TERMINATE);
        // Windows denies access when the process has already ended, and that is no failure here.
        // Denied access while opening the process still throws, from open_process.
        if (process && !TerminateProcess(process.get(), 1) && GetLastError() != ERROR_ACCESS_DENIED)
            throw ProcessError("Cannot end process " + std::to_string(pid) + ": " + error_text(GetLastError()));
    }

    std::vector<Pid> wait_for_exit(const std::vector<Pid>& pids, std::chrono::milliseconds timeout) override {
        // The watch opens its handles here, before the wait, so IDs reused during the wait do not
        // confuse it. Processes already gone are left out and so are not returned as alive.
        ExitWatch watch(pids);
        watch.wait_all(timeout);
        return watch.running();
    }

    std::optional<std::string> executable_name(Pid pid) override {
        UniqueHandle process = open_process(pid, PROCESS_QUERY_LIMITED_INFORMATION);
        if (!process) return std::nullopt;
        wchar_t path[MAX_PATH];
        // Goes in as the buffer's capacity and comes back as the path's length without the
        // terminator. A path that does not fit makes the call fail, which gives std::nullopt.
        DWORD size = MAX_PATH;
        if (!QueryFullProcessImageNameW(process.get(), 0, path, &size)) return std::nullopt;
        return std::filesystem::path(std::wstring(path, size)).filename().string();
    }

    std::unique_ptr<Job> create_job() override { return std::make_unique<WindowsJob>(); }
};

}  // namespace

std::shared_ptr<ProcessControl> system_process_control() {
    // Created on the first call, which the language makes thread-safe, and shared by all later
    // ones.
    static const auto control = std::make_shared<WindowsProcessControl>();
    return control;
}

}  // namespace platform::process
