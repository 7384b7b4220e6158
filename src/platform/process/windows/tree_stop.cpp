/*
 * Supplies the Windows choice of TreeStop: a JobTreeStop that works through the system process
 * control, with the caller's logger, subject and grace period.
 */
#include "platform/process/tree_stop.hpp"

#include "platform/process/job_tree_stop.hpp"

namespace platform::process {

std::unique_ptr<TreeStop> system_tree_stop(std::shared_ptr<spdlog::logger> logger, std::string subject,
                                           std::chrono::milliseconds grace) {
    return std::make_unique<JobTreeStop>(std::move(logger), std::move(subject), system_process_control(), grace);
}

}  // namespace platform::process
