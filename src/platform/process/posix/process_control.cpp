#include "platform/process/process_control.hpp"

#include <signal.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "platform/process/posix/pidfd.hpp"
#include "platform/process/process.hpp"
#include "platform/process/process_tree.hpp"

namespace platform::process {
namespace {

void send(Pid pid, int signal) {
    if (::kill(pid, signal) == 0 || errno == ESRCH) return;
    throw ProcessError("Cannot send signal " + std::to_string(signal) + " to process " + std::to_string(pid) + ": " +
                       std::strerror(errno));
}

class PosixProcessControl final : public ProcessControl {
public:
    bool exists(Pid pid) override { return static_cast<bool>(posix::open_pidfd(pid)); }
    std::vector<Pid> descendants(Pid root) override { return process::descendants(root); }
    void terminate(Pid pid) override { send(pid, SIGTERM); }
    void kill(Pid pid) override { send(pid, SIGKILL); }

    std::vector<Pid> wait_for_exit(const std::vector<Pid>& pids, std::chrono::milliseconds timeout) override {
        ExitWatch watch(pids);
        watch.wait_all(timeout);
        return watch.running();
    }

    std::optional<std::string> executable_name(Pid pid) override {
        std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
        std::string name;
        if (!std::getline(in, name)) return std::nullopt;
        return name;
    }

    std::unique_ptr<Job> create_job() override { throw ProcessError("Job objects exist only on Windows"); }
};

}  // namespace

std::shared_ptr<ProcessControl> system_process_control() {
    static const auto control = std::make_shared<PosixProcessControl>();
    return control;
}

}  // namespace platform::process
