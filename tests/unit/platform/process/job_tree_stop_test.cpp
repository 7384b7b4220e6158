// The Windows stop policy, driven through a scripted ProcessControl: which processes are asked to end or
// killed, in which order, and what is logged.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/log/loggers.hpp"
#include "platform/process/job_tree_stop.hpp"
#include "platform/process/process.hpp"
#include "support/common/log_capture.hpp"

namespace platform::process {
namespace {

using namespace std::chrono_literals;

struct Calls {
    std::vector<std::string> log;
};

class FakeJob final : public Job {
public:
    explicit FakeJob(Calls& calls, bool fail_assign) : calls_(calls), fail_assign_(fail_assign) {}
    ~FakeJob() override { calls_.log.push_back("close job"); }
    void assign(Pid pid) override {
        calls_.log.push_back("assign " + std::to_string(pid));
        if (fail_assign_) throw ProcessError("access denied");
    }
    void terminate(unsigned exit_code) override { calls_.log.push_back("terminate job " + std::to_string(exit_code)); }
    std::vector<Pid> members() const override { return {10, 11}; }

private:
    Calls& calls_;
    bool fail_assign_;
};

class FakeControl final : public ProcessControl {
public:
    explicit FakeControl(Calls& calls) : calls_(calls) {}

    std::vector<Pid> children = {11, 12};
    std::vector<Pid> ignoring_terminate;  // still alive after the wait
    bool engine_exists = true;
    bool fail_assign = false;
    bool fail_terminate = false;

    bool exists(Pid) override { return engine_exists; }
    std::vector<Pid> descendants(Pid) override { return children; }
    void terminate(Pid pid) override {
        calls_.log.push_back("terminate " + std::to_string(pid));
        if (fail_terminate) throw ProcessError("no such luck");
    }
    void kill(Pid pid) override { calls_.log.push_back("kill " + std::to_string(pid)); }
    std::vector<Pid> wait_for_exit(const std::vector<Pid>& pids, std::chrono::milliseconds timeout) override {
        calls_.log.push_back("wait " + std::to_string(timeout.count()));
        std::vector<Pid> alive;
        for (const Pid pid : pids)
            if (std::find(ignoring_terminate.begin(), ignoring_terminate.end(), pid) != ignoring_terminate.end())
                alive.push_back(pid);
        return alive;
    }
    std::optional<std::string> executable_name(Pid pid) override {
        if (pid == 10) return "qterun.exe";
        return std::nullopt;
    }
    std::unique_ptr<Job> create_job() override {
        calls_.log.push_back("create job");
        return std::make_unique<FakeJob>(calls_, fail_assign);
    }

private:
    Calls& calls_;
};

class JobTreeStopTest : public ::testing::Test {
protected:
    // "LEVEL message" of the records logged.
    std::vector<std::string> logged() const {
        std::vector<std::string> out;
        for (std::string record : log_.records()) {
            while (!record.empty() && record.back() == '\n') record.pop_back();
            out.push_back(record.substr(24));
        }
        return out;
    }

    Calls calls_;
    test_support::LogCapture log_{{"tree_stop_test"}};
    std::shared_ptr<FakeControl> control_ = std::make_shared<FakeControl>(calls_);
    JobTreeStop stopper_{log::get_logger("tree_stop_test"), "QTE", control_};
};

TEST_F(JobTreeStopTest, WithoutAJobTheTreeEndsDescendantsFirstAndKillsWhatSurvives) {
    control_->ignoring_terminate = {12, 10};
    stopper_.stop(10);
    const std::vector<std::string> expected_calls = {"terminate 11", "terminate 12", "wait 5000", "kill 12",
                                                     "terminate 10", "wait 3000",    "kill 10"};
    EXPECT_EQ(calls_.log, expected_calls);
    const std::vector<std::string> expected_log = {
        "DEBUG QTE parent process: 10",
        "DEBUG Attempting to shutdown QTE child processes",
        "DEBUG Terminating process: 11",
        "DEBUG Terminating process: 12",
        "DEBUG Killing process: 12",
        "DEBUG QTE child processes terminated. Proceeding to terminate QTE parent process",
        "DEBUG Terminating process: 10",
        "DEBUG Killing process: 10",
    };
    EXPECT_EQ(logged(), expected_log);
}

TEST_F(JobTreeStopTest, ProcessTreeFailuresAreLoggedAndTheStopGoesOn) {
    control_->fail_terminate = true;
    stopper_.stop(10);
    EXPECT_EQ(calls_.log.back(), "wait 3000");  // every step still ran
    EXPECT_EQ(logged()[3], "DEBUG Failed to terminate/kill the process: no such luck");

    control_->engine_exists = false;
    stopper_.stop(10);
    EXPECT_EQ(logged().back().rfind("ERROR Error occurred trying to stop QTE\n", 0), 0u) << logged().back();

    calls_.log.clear();
    stopper_.stop(std::nullopt);  // no engine and no job: nothing to do
    EXPECT_TRUE(calls_.log.empty());
}

TEST_F(JobTreeStopTest, JobPathTerminatesTheJobAndWaitsForTheEngine) {
    stopper_.adopt(10);
    stopper_.adopt(10);  // a new launch closes the job of the one before
    EXPECT_EQ(calls_.log,
              (std::vector<std::string>{"create job", "assign 10", "close job", "create job", "assign 10"}));
    const std::vector<std::string> assigned = {"DEBUG Assigned QTE (pid 10) to job object",
                                               "DEBUG QTE job object members:", "DEBUG   pid 10: qterun.exe",
                                               "DEBUG   pid 11: <unknown>"};
    const auto records = logged();
    ASSERT_GE(records.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(records.begin(), records.begin() + 4), assigned);

    calls_.log.clear();
    control_->ignoring_terminate = {10};
    stopper_.stop(10);
    EXPECT_EQ(calls_.log, (std::vector<std::string>{"terminate job 1", "close job", "wait 5000"}));
    EXPECT_EQ(logged().back(), "WARNING QTE (pid 10) did not exit within 5s after TerminateJobObject");

    // A job still held after the engine's exit was seen is terminated, with nothing to wait for.
    stopper_.adopt(10);
    calls_.log.clear();
    stopper_.stop(std::nullopt);
    EXPECT_EQ(calls_.log, (std::vector<std::string>{"terminate job 1", "close job"}));
}

TEST_F(JobTreeStopTest, FailedAssignmentLeavesNoJobAndTheStopWalksTheTree) {
    control_->fail_assign = true;
    stopper_.adopt(10);
    EXPECT_EQ(logged().back().rfind("ERROR Failed to assign QTE to a job object\n", 0), 0u) << logged().back();
    calls_.log.clear();
    stopper_.stop(10);
    ASSERT_FALSE(calls_.log.empty());
    EXPECT_EQ(calls_.log.front(), "terminate 11");
}

}  // namespace
}  // namespace platform::process
