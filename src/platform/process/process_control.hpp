#pragma once
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/process/unique_handle.hpp"

namespace platform::process {

// A Windows job object: processes assigned to it can be ended as one. Destroying it closes its handle;
// the last handle closed ends every process still in the job.
class Job {
public:
    virtual ~Job() = default;
    virtual void assign(Pid pid) = 0;
    virtual void terminate(unsigned exit_code) = 0;
    virtual std::vector<Pid> members() const = 0;
};

// Acting on processes that are not our own children (an engine's descendants). Every call throws
// ProcessError on a failure other than the process being gone.
class ProcessControl {
public:
    virtual ~ProcessControl() = default;

    virtual bool exists(Pid pid) = 0;
    // See descendants() in process_tree.hpp.
    virtual std::vector<Pid> descendants(Pid root) = 0;
    // The platform's ordinary request to end the process (SIGTERM; TerminateProcess on Windows, which
    // has nothing gentler for a console process) and its forced end that cannot be ignored.
    virtual void terminate(Pid pid) = 0;
    virtual void kill(Pid pid) = 0;
    // Waits at most `timeout` for all of `pids` to end; returns those still alive.
    virtual std::vector<Pid> wait_for_exit(const std::vector<Pid>& pids, std::chrono::milliseconds timeout) = 0;
    // The executable's file name, if it can be read.
    virtual std::optional<std::string> executable_name(Pid pid) = 0;
    // A job that may give processes the break-away right and ends them when closed. Windows only: the
    // POSIX implementation throws ProcessError.
    virtual std::unique_ptr<Job> create_job() = 0;
};

// The running platform's implementation.
std::shared_ptr<ProcessControl> system_process_control();

}  // namespace platform::process
