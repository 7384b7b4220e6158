#pragma once
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <spdlog/logger.h>

#include "platform/process/tree_stop.hpp"

namespace platform::process {

// The Windows way of ending a program with its process tree, acting only through a ProcessControl (so that
// its order of steps is tested on any platform). adopt() places each launch in a job of its own, closing
// the job of the launch before; stop() terminates the job and waits up to the grace period for the program,
// or, without a job, asks each descendant to end, kills those alive after the grace period, then does the
// same for the program with 3 s (or the grace period when shorter).
class JobTreeStop final : public TreeStop {
public:
    JobTreeStop(std::shared_ptr<spdlog::logger> logger, std::string subject, std::shared_ptr<ProcessControl> control,
                std::chrono::milliseconds grace = DEFAULT_STOP_GRACE);
    ~JobTreeStop() override;

    void adopt(Pid pid) override;
    void stop(std::optional<Pid> pid) override;

private:
    void stop_job_with_wait(std::optional<Pid> pid);
    void terminate_job();
    void log_job_members(spdlog::level::level_enum level = spdlog::level::debug);
    void stop_process_tree(Pid pid);
    void shutdown_process(Pid pid, ShutdownSignal signal);

    std::shared_ptr<spdlog::logger> logger_;
    std::string subject_;
    std::shared_ptr<ProcessControl> control_;
    std::chrono::milliseconds grace_;
    std::mutex mutex_;
    std::unique_ptr<Job> job_;  // the job of the current or last launch
};

}  // namespace platform::process
