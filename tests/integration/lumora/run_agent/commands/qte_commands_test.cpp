// The engine procedures with the real engine runner and the stand-in engine.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "lumora/run_agent/commands/qte_commands.hpp"
#include "lumora/run_agent/engine/varek_engine_runner.hpp"
#include "support/common/temp_dir.hpp"
#include "support/reply_channel/recording_reply_channel.hpp"

namespace {

namespace fs = std::filesystem;
using namespace lumora::run_agent::commands;
using lumora::run_agent::VarekEngineRunner;
using platform::msgpack::Map;
using platform::msgpack::Value;
using namespace std::chrono_literals;

// The engine never exits fatally here, so nothing is ever reported.
class NoReports : public lumora::run_agent::AgentErrorReporter {
public:
    boost::asio::awaitable<void> update_agent_error(std::string, std::string) const override { co_return; }
};

class QteCommandsTest : public testing::Test {
protected:
    QteCommandsTest() : loop_thread_([this] { loop_.run(); }) {}
    ~QteCommandsTest() override {
        runner_.stop();
        work_.reset();
        loop_thread_.join();
    }

    // The pids the stand-in engine recorded: itself and the child it started.
    std::vector<pid_t> engine_pids(std::chrono::milliseconds wait) {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        for (;;) {
            std::vector<pid_t> pids;
            std::ifstream in(dir_ / "record");
            std::string role;
            pid_t pid;
            bool ready = false;
            while (in >> role >> pid) {
                if (role == "ready") ready = true;
                else pids.push_back(pid);
            }
            if (ready || std::chrono::steady_clock::now() > deadline) return pids;
            std::this_thread::sleep_for(50ms);
        }
    }

    // A process that has ended but is not reaped yet (a zombie) counts as ended.
    static bool alive(pid_t pid) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        if (!std::getline(stat, line)) return false;
        const auto end_of_name = line.rfind(')');
        return end_of_name == std::string::npos || line.substr(end_of_name + 2, 1) != "Z";
    }

    Value request(const char* procedure) { return Value(Map{{"request_id", procedure}, {"procedure", procedure}}); }

    test_support::TempDir dir_{"zat-procs-qte"};
    boost::asio::io_context loop_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_{loop_.get_executor()};
    VarekEngineRunner runner_{fs::path(std::getenv("ZAT_BINARY_DIR")) / "tests/support/fake_engine/fake_engine",
                              4711,
                              "http://127.0.0.1:1",
                              "Lab",
                              (dir_ / "suites").string(),
                              (dir_ / "env.ini").string(),
                              "42",
                              false,
                              "INFO",
                              {"--record", (dir_ / "record").string(), "--children", "1", "--sleep", "-1"},
                              {},
                              loop_,
                              std::make_shared<NoReports>()};
    std::thread loop_thread_;
    test_support::RecordingReplyChannel channel_;
};

TEST_F(QteCommandsTest, StartAnswersAtOnceAndStopAnswersOnceTheEngineTreeHasEnded) {
    StartQTE(channel_, request("start_qte"), "/q", "c1", runner_).execute();
    EXPECT_EQ(channel_.summaries(), (std::vector<std::string>{"result"}));

    const auto pids = engine_pids(20s);
    ASSERT_GE(pids.size(), 2U) << "the engine did not start";

    StopQTE(channel_, request("stop_qte"), "/q", "c2", runner_).execute();
    EXPECT_EQ(channel_.summaries(), (std::vector<std::string>{"result", "result"}));
    for (const pid_t pid : pids) EXPECT_FALSE(alive(pid)) << pid;
    EXPECT_EQ(channel_.replies()[1].correlation_id, "c2");
}

}  // namespace
