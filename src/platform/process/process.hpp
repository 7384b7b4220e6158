#pragma once
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/process/unique_handle.hpp"
#include "platform/system/environment.hpp"

namespace platform::process {

using platform::system::Environment;

// A child's exit code, or minus the signal number that ended it. Wide enough for Windows' codes, which are
// unsigned 32-bit values (a crash is 0xC0000005, 3221225477).
using ExitStatus = long long;

// A child could not be started, waited for or signalled; the message names the program or process.
class ProcessError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct SpawnOptions {
    std::vector<std::string> args{};                        // the program first; searched on PATH without a '/'
    std::optional<Environment> env{};                       // the agent's own environment when absent
    std::optional<std::filesystem::path> working_folder{};  // the agent's own when absent
    // POSIX: the child leads a new session and process group, so that the group can be signalled as one.
    // Windows: the child gets a new process group.
    bool new_session = false;
};

// A child process with its standard output and standard error merged into one pipe that the parent
// reads; standard input is the agent's own. Used from one thread at a time.
//
// Exit statuses are the child's exit code, or minus the signal number when a signal ended it (-15 after
// SIGTERM). A Process that is destroyed before its exit was observed kills the child (its whole group
// when it leads one) and reaps it, so no child outlives its owner unnoticed.
class Process {
public:
    static Process spawn(const SpawnOptions& options);

    Process(Process&& other) noexcept;
    Process& operator=(Process&& other) noexcept;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    ~Process();

    Pid pid() const noexcept { return pid_; }

    // The read end of the merged output; empty after the first call.
    UniqueHandle take_output() noexcept { return std::move(output_); }

    // Becomes ready (pidfd readable, process handle signalled) when the child ends; for event loops.
    // INVALID_NATIVE_HANDLE where the system has no pidfds (macOS, Linux before 5.3): then the end is
    // noticed by looking again.
    NativeHandle exit_handle() const noexcept { return exit_handle_.get(); }

    // The exit status once the child has ended, without blocking; std::nullopt while it runs.
    std::optional<ExitStatus> poll();
    // Blocks until the child ends.
    ExitStatus wait();
    // Blocks at most `timeout`; std::nullopt if the child still runs then.
    std::optional<ExitStatus> wait_for(std::chrono::milliseconds timeout);

    // The status observed by poll/wait, if any.
    std::optional<ExitStatus> exit_status() const noexcept { return status_; }

private:
    Process() = default;
    void kill_and_reap() noexcept;

    Pid pid_ = 0;
    bool leads_group_ = false;
    UniqueHandle exit_handle_;
    UniqueHandle output_;
    std::optional<ExitStatus> status_;
};

// The program and its arguments as one line for log messages: the elements joined by single spaces.
std::string join_command_line(const std::vector<std::string>& args);

}  // namespace platform::process
