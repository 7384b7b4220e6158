#include <signal.h>

#include <chrono>
#include <vector>

#include <fmt/format.h>

#include "platform/log/loggers.hpp"
#include "platform/process/posix/process_group.hpp"
#include "platform/process/process_tree.hpp"
#include "platform/process/tree_stop.hpp"

namespace platform::process {
namespace {

using spdlog::level::level_enum;

// The program leads its own process group (it is launched in a new session): stopping signals the group,
// waits up to the grace period for the program and its descendants, and kills the group when any of them is
// left.
class GroupTreeStop final : public TreeStop {
public:
    GroupTreeStop(std::shared_ptr<spdlog::logger> logger, std::string subject, std::chrono::milliseconds grace)
        : logger_(std::move(logger)), subject_(std::move(subject)), grace_(grace) {}

    void adopt(Pid) override {}

    void stop(std::optional<Pid> pid) override {
        if (pid) stop_process_group(*pid);
    }

private:
    // Only a vanished process is caught while the tree is collected and waited for: any other failure
    // there reaches the caller.
    void stop_process_group(Pid pid) {
        std::optional<Pid> pgid;
        try {
            pgid = posix::process_group_of(pid);
        } catch (...) {
            log::log_exception(*logger_, level_enum::err,
                               "Could not get " + subject_ + " process group; process may have leaked");
            return;
        }
        if (!pgid) return;
        // The tree is taken before the signal: a descendant whose parent ends at once would otherwise be
        // handed to another parent before the walk and escape both the wait and the kill.
        std::vector<Pid> tree = descendants(pid);
        tree.insert(tree.begin(), pid);
        ExitWatch watch(tree);

        logger_->debug("Sending SIGTERM to {} process group {}", subject_, *pgid);
        if (!send_to_group(*pgid, SIGTERM)) return;
        if (!watch.contains(pid)) return;
        if (const std::size_t alive = watch.wait_all(grace_); alive > 0) {
            logger_->warn("{} process group {} did not fully exit within {:g}s of SIGTERM ({} process(es) still alive)",
                          subject_, *pgid, std::chrono::duration<double>(grace_).count(), alive);
            send_to_group(*pgid, SIGKILL);
        }
    }

    // False when the group is gone or the signal could not be sent (which is logged).
    bool send_to_group(Pid pgid, int sig) {
        try {
            return posix::signal_group(pgid, sig);
        } catch (...) {
            log::log_exception(*logger_, level_enum::err,
                               fmt::format("Error sending signal {} to {} process group {}", sig, subject_, pgid));
            return false;
        }
    }

    std::shared_ptr<spdlog::logger> logger_;
    std::string subject_;
    std::chrono::milliseconds grace_;
};

}  // namespace

std::unique_ptr<TreeStop> system_tree_stop(std::shared_ptr<spdlog::logger> logger, std::string subject,
                                           std::chrono::milliseconds grace) {
    return std::make_unique<GroupTreeStop>(std::move(logger), std::move(subject), grace);
}

}  // namespace platform::process
