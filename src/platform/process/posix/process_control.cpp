/*
 * Carries out the process operations on POSIX systems with signals, pidfds and the process list.
 * The object holds no state of its own, so one shared instance serves every caller.
 */
#include "platform/process/process_control.hpp"

#include <signal.h>

#include <cerrno>
#include <cstring>

#include "platform/process/posix/exit_poll.hpp"
#include "platform/process/posix/pidfd.hpp"
#include "platform/process/posix/process_list.hpp"
#include "platform/process/process.hpp"
#include "platform/process/process_tree.hpp"

namespace platform::process {
namespace {

// A process that is already gone counts as success, since terminate and kill want it ended anyway.
void send(Pid pid, int signal) {
    if (::kill(pid, signal) == 0 || errno == ESRCH) return;
    throw ProcessError("Cannot send signal " + std::to_string(signal) + " to process " + std::to_string(pid) + ": " +
                       std::strerror(errno));
}

class PosixProcessControl final : public ProcessControl {
public:
    bool exists(Pid pid) override {
        if (posix::open_pidfd(pid)) return true;
        // Reached when no pidfd came back: ESRCH gives a plain no, and only where pidfds are
        // unavailable does process_exists decide.
        return posix::pidfds_unavailable(errno) && posix::process_exists(pid);
    }
    // The qualified name reaches the free function; a bare one would find this member and recurse.
    std::vector<Pid> descendants(Pid root) override { return process::descendants(root); }
    void terminate(Pid pid) override { send(pid, SIGTERM); }
    void kill(Pid pid) override { send(pid, SIGKILL); }

    std::vector<Pid> wait_for_exit(const std::vector<Pid>& pids, std::chrono::milliseconds timeout) override {
        ExitWatch watch(pids);
        watch.wait_all(timeout);
        return watch.running();
    }

    std::optional<std::string> executable_name(Pid pid) override { return posix::process_name(pid); }

    std::unique_ptr<Job> create_job() override { throw ProcessError("Job objects exist only on Windows"); }
};

}  // namespace

std::shared_ptr<ProcessControl> system_process_control() {
    static const auto control = std::make_shared<PosixProcessControl>();
    return control;
}

}  // namespace platform::process
