/*
 * Ends a launched program together with its descendants, acting through a ProcessControl. adopt()
 * puts each launch in a fresh job; stop() terminates that job or, when none is held, ends the
 * process tree with the children before the parent. The mutex guards job_ alone, and the pointer
 * is moved out under it so that terminating or closing a job happens without the lock. When
 * adopt() fails, the error is logged and job_ stays empty, which leaves the process tree as the
 * way to stop.
 */
#include "platform/process/job_tree_stop.hpp"

#include <algorithm>
#include <chrono>
#include <vector>

#include "platform/log/loggers.hpp"
#include "platform/process/process.hpp"

namespace platform::process {
namespace {

using spdlog::level::level_enum;

constexpr std::chrono::milliseconds PROGRAM_STOP_WAIT = std::chrono::seconds(3);
constexpr unsigned JOB_EXIT_CODE = 1;

}  // namespace

JobTreeStop::JobTreeStop(std::shared_ptr<spdlog::logger> logger, std::string subject,
                         std::shared_ptr<ProcessControl> control, std::chrono::milliseconds grace)
    : logger_(std::move(logger)), subject_(std::move(subject)), control_(std::move(control)), grace_(grace) {}

JobTreeStop::~JobTreeStop() = default;

void JobTreeStop::adopt(Pid pid) {
    try {
        // Holds the old job so that it is destroyed after the lock is released. Until the new one
        // is stored, job_ is null and a concurrent stop() takes the process tree path.
        std::unique_ptr<Job> earlier;
        {
            std::lock_guard lock(mutex_);
            earlier = std::move(job_);
        }
        earlier.reset();  // processes left in the earlier launch's job end with it
        auto job = control_->create_job();
        // Assigned before it is stored in job_, so stop() cannot find a job that lacks the
        // program.
        job->assign(pid);
        {
            std::lock_guard lock(mutex_);
            job_ = std::move(job);
        }
        logger_->debug("Assigned {} (pid {}) to job object", subject_, pid);
        log_job_members();
    } catch (...) {
        log::log_exception(*logger_, level_enum::err, "Failed to assign " + subject_ + " to a job object");
    }
}

// Without a job and without a pid there is nothing to do. With a job but no pid, the job is
// terminated and nothing is waited for.
void JobTreeStop::stop(std::optional<Pid> pid) {
    bool has_job;
    {
        std::lock_guard lock(mutex_);
        has_job = job_ != nullptr;
    }
    if (has_job) stop_job_with_wait(pid);
    else if (pid) stop_process_tree(*pid);
}

void JobTreeStop::log_job_members(level_enum level) {
    // The list is copied under the lock, because another thread may move job_ away; the names are
    // looked up and logged after it is released.
    std::vector<Pid> members;
    {
        std::lock_guard lock(mutex_);
        if (!job_) return;
        try {
            members = job_->members();
        } catch (...) {
            log::log_exception(*logger_, level_enum::err, "Failed to query job object members");
            return;
        }
    }
    logger_->log(level, "{} job object members:", subject_);
    for (const Pid member : members)
        logger_->log(level, "  pid {}: {}", member, control_->executable_name(member).value_or("<unknown>"));
}

void JobTreeStop::terminate_job() {
    // Logged first, while the members can still be listed.
    log_job_members();
    std::unique_ptr<Job> job;
    {
        std::lock_guard lock(mutex_);
        // Taking the job out means that only one caller terminates it; a later one finds null and
        // returns. The job itself is destroyed when this function ends, after the terminate call.
        job = std::move(job_);
    }
    if (!job) return;
    try {
        logger_->debug("Terminating {} job object", subject_);
        job->terminate(JOB_EXIT_CODE);
    } catch (...) {
        log::log_exception(*logger_, level_enum::err, "Error terminating " + subject_ + " job object");
    }
}

// No kill follows the wait: terminating the job is already forced.
void JobTreeStop::stop_job_with_wait(std::optional<Pid> pid) {
    terminate_job();
    if (!pid) return;
    try {
        // wait_for_exit hands back the pids still running, so an empty result means that the
        // program ended in time. A grace of 1500 ms is logged as 1.5s.
        if (!control_->wait_for_exit({*pid}, grace_).empty())
            logger_->warn("{} (pid {}) did not exit within {:g}s after TerminateJobObject", subject_, *pid,
                          std::chrono::duration<double>(grace_).count());
    } catch (...) {
        log::log_exception(*logger_, level_enum::err,
                           "Error waiting for " + subject_ + " to exit after job termination");
    }
}

void JobTreeStop::stop_process_tree(Pid pid) {
    try {
        if (!control_->exists(pid)) throw ProcessError(subject_ + " process " + std::to_string(pid) + " not found");
        logger_->debug("{} parent process: {}", subject_, pid);
        logger_->debug("Attempting to shutdown {} child processes", subject_);
        // Collected before anything is signalled, since the descendants are found through a parent
        // that must still be there.
        const std::vector<Pid> children = control_->descendants(pid);
        for (const Pid child : children) shutdown_process(child, ShutdownSignal::TERMINATE);
        // All children share one grace period, and only those still running after it are killed.
        for (const Pid child : control_->wait_for_exit(children, grace_)) shutdown_process(child, ShutdownSignal::KILL);
        logger_->debug("{0} child processes terminated. Proceeding to terminate {0} parent process", subject_);
        shutdown_process(pid, ShutdownSignal::TERMINATE);
        // A grace of 10 s waits 3 s here, one of 500 ms waits 500 ms.
        if (!control_->wait_for_exit({pid}, std::min(grace_, PROGRAM_STOP_WAIT)).empty())
            shutdown_process(pid, ShutdownSignal::KILL);
    } catch (...) {
        log::log_exception(*logger_, level_enum::err, "Error occurred trying to stop " + subject_);
    }
}

// A failure to end one process is no reason to leave the others running.
void JobTreeStop::shutdown_process(Pid pid, ShutdownSignal signal) {
    const bool terminate = signal == ShutdownSignal::TERMINATE;
    if (terminate) logger_->debug("Terminating process: {}", pid);
    else logger_->debug("Killing process: {}", pid);
    // Only std::exception is absorbed; anything else reaches the catch in stop_process_tree and
    // ends the whole sequence.
    try {
        if (terminate) control_->terminate(pid);
        else control_->kill(pid);
    } catch (const std::exception& e) {
        logger_->debug("Failed to terminate/kill the process: {}", e.what());
    }
}

}  // namespace platform::process
