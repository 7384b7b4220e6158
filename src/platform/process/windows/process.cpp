/*
 * Starts child processes on Windows and tracks them until their exit is seen. spawn creates the
 * output pipe, limits which handles are inherited, calls CreateProcessW and moves the process
 * handle and the pipe's read end into a Process. Every wait ends in wait_for, which stores the
 * exit code in status_; from then on the stored status is returned and the destructor no longer
 * kills.
 */
#include "platform/process/process.hpp"

#include <windows.h>

#include <atomic>

#include "platform/process/windows/command_line.hpp"
#include "platform/system/windows/text.hpp"

namespace platform::process {
namespace {

using system::windows::error_text;
using system::windows::widen;

// The parent must close its write end after the launch: the reader sees the end of output only
// when no write end is left open.
struct OutputPipe {
    UniqueHandle read_end;   // overlapped, so that the event loop can read it; not inherited
    UniqueHandle write_end;  // inheritable: the child's standard output and error
};

// Anonymous pipes cannot do overlapped I/O, so the pipe is a uniquely named one that only we connect to.
OutputPipe make_output_pipe(const std::string& program) {
    static std::atomic<unsigned long> counter{0};
    // The process ID separates running agents and the atomic counter separates threads: the third
    // pipe of process 4321 ends in "zat-output-4321-3".
    const std::wstring name = L"\\\\.\\pipe\\zat-output-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                              std::to_wstring(++counter);
    // With one instance allowed and FILE_FLAG_FIRST_PIPE_INSTANCE set, creation fails if the name
    // already exists, instead of joining someone else's pipe.
    HANDLE read_end =
        CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                         PIPE_TYPE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, 65536, 0, nullptr);
    if (read_end == INVALID_HANDLE_VALUE)
        throw ProcessError("Cannot start " + program + ": no pipe for its output: " + error_text(GetLastError()));
    // Owned before the write end is opened, so a failure there still closes the read end.
    OutputPipe pipe{UniqueHandle(read_end), {}};
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    // Opened without FILE_FLAG_OVERLAPPED, so that the child gets an ordinary synchronous handle
    // for its output.
    HANDLE write_end = CreateFileW(name.c_str(), GENERIC_WRITE, 0, &inherit, OPEN_EXISTING, 0, nullptr);
    if (write_end == INVALID_HANDLE_VALUE)
        throw ProcessError("Cannot start " + program + ": no pipe for its output: " + error_text(GetLastError()));
    pipe.write_end.reset(write_end);
    return pipe;
}

// False for a missing handle too, as GetStdHandle may return null or INVALID_HANDLE_VALUE.
bool inheritable(HANDLE handle) {
    DWORD flags = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetHandleInformation(handle, &flags) &&
           (flags & HANDLE_FLAG_INHERIT);
}

// Only the handles listed are inherited, so concurrent spawns never leak each other's pipes.
class HandleList {
public:
    explicit HandleList(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
        SIZE_T size = 0;
        // This call is meant to fail: it only reports the size the list needs.
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        storage_.resize(size);
        list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
        if (!InitializeProcThreadAttributeList(list_, 1, 0, &size) ||
            !UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                       handles_.size() * sizeof(HANDLE), nullptr, nullptr))
            throw ProcessError("Cannot prepare the handles of a child process: " + error_text(GetLastError()));
    }
    ~HandleList() { DeleteProcThreadAttributeList(list_); }
    HandleList(const HandleList&) = delete;
    HandleList& operator=(const HandleList&) = delete;
    LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

private:
    // The attribute list stores a pointer to this array, not a copy, so the array must stay in
    // place until the process has been created. That is also why the class cannot be copied.
    std::vector<HANDLE> handles_;
    std::vector<char> storage_;
    LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

}  // namespace

// Throws ProcessError when there is no program or a step fails; the local owners then close the
// handles created so far.
Process Process::spawn(const SpawnOptions& options) {
    if (options.args.empty()) throw ProcessError("Cannot start a process without a program");
    const std::string& program = options.args.front();
    OutputPipe pipe = make_output_pipe(program);

    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    std::vector<HANDLE> inherited{pipe.write_end.get()};
    // A handle that is not inheritable would make CreateProcessW reject the whole list, so the
    // child then starts without standard input.
    if (inheritable(input)) inherited.push_back(input);
    HandleList handle_list(inherited);

    STARTUPINFOEXW startup{};
    // The size of the extended structure, which goes with EXTENDED_STARTUPINFO_PRESENT below.
    startup.StartupInfo.cb = sizeof(startup);
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = inheritable(input) ? input : nullptr;
    startup.StartupInfo.hStdOutput = pipe.write_end.get();
    startup.StartupInfo.hStdError = pipe.write_end.get();
    startup.lpAttributeList = handle_list.get();

    // Not const, because CreateProcessW may write to the command line buffer.
    std::wstring command_line = widen(windows::build_command_line(options.args));
    std::wstring environment;
    if (options.env) {
        const std::string block = windows::environment_block(*options.env);
        environment = widen(block);
    }
    const std::wstring folder = options.working_folder ? options.working_folder->wstring() : std::wstring();
    DWORD flags = CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT;
    if (options.new_session) flags |= CREATE_NEW_PROCESS_GROUP;

    PROCESS_INFORMATION info{};
    // With no application name given, Windows takes the program from the first word of the command
    // line and searches for it. Inheritance must be TRUE for the handle list to work. A null
    // environment means the parent's own, while an env that is present but empty still passes a
    // block, so the child gets no variables.
    if (!CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE, flags,
                        options.env ? environment.data() : nullptr, folder.empty() ? nullptr : folder.c_str(),
                        &startup.StartupInfo, &info)) {
        std::string where = options.working_folder ? " in " + options.working_folder->string() : "";
        throw ProcessError("Cannot start " + program + where + ": " + error_text(GetLastError()));
    }
    CloseHandle(info.hThread);

    Process process;
    process.pid_ = info.dwProcessId;
    process.leads_group_ = options.new_session;
    process.exit_handle_.reset(info.hProcess);
    process.output_ = std::move(pipe.read_end);
    return process;  // the write end closes here: the child holds the only copy
}

// The source is left without an exit handle, so its destructor has nothing to kill.
Process::Process(Process&& other) noexcept
    : pid_(std::exchange(other.pid_, 0)),
      leads_group_(other.leads_group_),
      exit_handle_(std::move(other.exit_handle_)),
      output_(std::move(other.output_)),
      status_(other.status_) {}

Process& Process::operator=(Process&& other) noexcept {
    if (this != &other) {
        // The child held so far is ended first if its exit was not seen; overwriting the handle
        // would lose track of it.
        kill_and_reap();
        pid_ = std::exchange(other.pid_, 0);
        leads_group_ = other.leads_group_;
        exit_handle_ = std::move(other.exit_handle_);
        output_ = std::move(other.output_);
        status_ = other.status_;
    }
    return *this;
}

Process::~Process() { kill_and_reap(); }

// Does nothing for a moved-from object or once the exit was seen. Otherwise it blocks until the
// child is really gone.
void Process::kill_and_reap() noexcept {
    if (!exit_handle_ || status_) return;
    TerminateProcess(exit_handle_.get(), 1);
    WaitForSingleObject(exit_handle_.get(), INFINITE);
    status_ = 1;
}

std::optional<ExitStatus> Process::poll() { return wait_for(std::chrono::milliseconds(0)); }

ExitStatus Process::wait() {
    if (status_) return *status_;
    if (!exit_handle_ || WaitForSingleObject(exit_handle_.get(), INFINITE) != WAIT_OBJECT_0)
        throw ProcessError("Cannot wait for process " + std::to_string(pid_) + ": " + error_text(GetLastError()));
    // The handle is signalled by now, so poll() returns a status, which it also stores.
    return *poll();
}

// The wait result decides whether the child has ended, not the exit code, so a child that exits
// with 259 (STILL_ACTIVE) is still seen as ended. A moved-from object gives back whatever status
// it holds, without waiting.
std::optional<ExitStatus> Process::wait_for(std::chrono::milliseconds timeout) {
    if (status_ || !exit_handle_) return status_;
    const DWORD result = WaitForSingleObject(exit_handle_.get(), static_cast<DWORD>(timeout.count()));
    if (result == WAIT_TIMEOUT) return std::nullopt;
    DWORD code = 0;
    if (result != WAIT_OBJECT_0 || !GetExitCodeProcess(exit_handle_.get(), &code))
        throw ProcessError("Cannot wait for process " + std::to_string(pid_) + ": " + error_text(GetLastError()));
    return status_ = static_cast<ExitStatus>(code);
}

}  // namespace platform::process
