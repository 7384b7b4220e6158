// The agent executable as a user runs it, with the settings file that the sandbox hands out: through the
// sandbox's front door to the real broker and identity server, with the stand-in engine.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "support/common/child_process.hpp"
#include "support/common/temp_dir.hpp"
#include "support/stomp_peer/stomp_peer.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::ChildProcess;
using test_support::read_file;
using test_support::TempDir;

// One sandbox (identity server, broker, front door) for every case of this binary.
class Sandbox : public ::testing::Environment {
public:
    void SetUp() override {
        dir_ = std::make_unique<TempDir>("zat-e2e-sandbox");
        process_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{"node", (test_support::source_dir() / "sandbox" / "start.js").string(),
                                     "--state-dir", (*dir_ / "state").string(), "--json"},
            std::map<std::string, std::string>{}, *dir_ / "sandbox.log");
        const auto ready = nlohmann::json::parse(process_->read_line_starting_with("{", 300s));
        state_file_ = ready.at("state_file").get<std::string>();
        state_ = nlohmann::json::parse(read_file(state_file_));
        ws_settings_ = ready.at("settings_files").at("ws").get<std::string>();
    }
    void TearDown() override {
        process_->terminate(60s);
        process_.reset();
        dir_.reset();
    }

    static fs::path state_file() { return state_file_; }
    static const nlohmann::json& state() { return state_; }
    static fs::path ws_settings() { return ws_settings_; }

private:
    std::unique_ptr<TempDir> dir_;
    std::unique_ptr<ChildProcess> process_;
    static inline fs::path state_file_;
    static inline nlohmann::json state_;
    static inline fs::path ws_settings_;
};

[[maybe_unused]] const auto* const sandbox = ::testing::AddGlobalTestEnvironment(new Sandbox());

fs::path binary_dir() { return std::getenv("ZAT_BINARY_DIR"); }

// One run of run_agent with a private home, log folder and suite root.
class Agent {
public:
    explicit Agent(const fs::path& settings_file, const std::string& log_level = "INFO") {
        process_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{(binary_dir() / "run_agent").string(), "--ini-file", settings_file.string(),
                                     "--qte", (binary_dir() / "tests/support/fake_engine/fake_engine").string(),
                                     "--suite-root", (dir_ / "suites").string(), "--log-folder", (dir_ / "logs").string(),
                                     "--log-level", log_level, "--", "--record", engine_record().string(), "--sleep",
                                     "-1"},
            std::map<std::string, std::string>{{"HOME", dir_.path().string()},
                                               {"XDG_CACHE_HOME", (dir_ / "cache").string()}},
            console());
    }

    fs::path console() const { return dir_ / "console.txt"; }
    fs::path engine_record() const { return dir_ / "engine-record"; }
    fs::path error_log() const { return dir_ / "cache" / "agent" / "log" / "run_agent_error_log.txt"; }
    // Console output and every log file.
    std::string logs() const {
        std::string text = read_file(console());
        if (fs::exists(dir_ / "logs")) {
            for (const auto& entry : fs::directory_iterator(dir_ / "logs")) text += read_file(entry.path());
        }
        return text;
    }
    bool wait_for_log(const std::string& fragment, std::chrono::seconds timeout = 120s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            if (read_file(console()).find(fragment) != std::string::npos) return true;
            if (!process_->running()) return false;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }
    // The exit status once the agent has ended on its own within `timeout`; -1 when it had to be killed.
    int wait_for_exit(std::chrono::seconds timeout = 60s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (process_->running() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
        if (process_->running()) {
            process_->terminate(1s);
            return -1;
        }
        const int status = process_->terminate();
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    void signal(int number) { ::kill(process_->pid(), number); }
    // The PIDs the stand-in engine recorded for itself and its children.
    std::vector<pid_t> engine_pids() const {
        std::vector<pid_t> pids;
        std::istringstream lines(fs::exists(engine_record()) ? read_file(engine_record()) : "");
        std::string role;
        pid_t pid = 0;
        while (lines >> role >> pid) pids.push_back(pid);
        return pids;
    }

private:
    TempDir dir_{"zat-e2e-agent"};
    std::unique_ptr<ChildProcess> process_;
};

struct DriverResult {
    int status = -1;
    std::vector<nlohmann::json> events;
};

// The sandbox driver: one request, every reply until the final one.
DriverResult drive(const std::string& procedure, const TempDir& dir) {
    const fs::path out = dir / "driver.out";
    const std::string command = fmt::format(
        "node '{}' send {} --state '{}' --format json --timeout 60 > '{}' 2>&1",
        (test_support::source_dir() / "sandbox" / "driver" / "driver.js").string(), procedure,
        Sandbox::state_file().string(), out.string());
    const int raw = std::system(command.c_str());
    DriverResult result;
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    std::istringstream lines(read_file(out));
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("{")) result.events.push_back(nlohmann::json::parse(line));
    }
    return result;
}

// Running, and not merely waiting to be reaped by whoever inherited it.
bool alive(pid_t pid) {
    if (::kill(pid, 0) != 0) return false;
    std::string stat;
    try {
        stat = read_file(fmt::format("/proc/{}/stat", pid));
    } catch (const std::exception&) {
        return false;  // gone meanwhile
    }
    const auto state = stat.rfind(')');
    return state == std::string::npos || stat.substr(state + 2, 1) != "Z";
}

TEST(RunAgentWithSandbox, AnswersEngineProceduresAndStopsOnInterrupt) {
    TempDir scratch("zat-e2e-driver");
    Agent agent(Sandbox::ws_settings(), "TRACE");
    ASSERT_TRUE(agent.wait_for_log("Waiting for instructions from ZAT server")) << agent.logs();

    const auto started = drive("start_qte", scratch);
    EXPECT_EQ(started.status, 0) << read_file(scratch / "driver.out");
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (agent.engine_pids().empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(100ms);
    const auto engine = agent.engine_pids();
    ASSERT_FALSE(engine.empty()) << "the engine did not start\n" << agent.logs();

    const auto stopped = drive("stop_qte", scratch);
    EXPECT_EQ(stopped.status, 0) << read_file(scratch / "driver.out");
    for (const pid_t pid : engine) EXPECT_FALSE(alive(pid)) << "engine process " << pid << " outlived stop_qte";

    const auto unknown = drive("restart_qte", scratch);
    EXPECT_EQ(unknown.status, 1) << read_file(scratch / "driver.out");
    EXPECT_NE(read_file(scratch / "driver.out").find("Unknown procedure restart_qte"), std::string::npos);

    // An engine running at the interrupt is stopped with the agent.
    EXPECT_EQ(drive("start_qte", scratch).status, 0);
    std::this_thread::sleep_for(1s);
    const auto second_engine = agent.engine_pids();
    agent.signal(SIGINT);
    EXPECT_EQ(agent.wait_for_exit(), 0) << agent.logs();
    for (const pid_t pid : second_engine) EXPECT_FALSE(alive(pid)) << "engine process " << pid << " outlived the agent";

    const std::string logs = agent.logs();
    EXPECT_NE(logs.find("Stopping"), std::string::npos);
    EXPECT_FALSE(fs::exists(agent.error_log()));
    // Nothing secret at the most detailed level: no client secret, no token (a JWT starts "eyJ").
    const std::string secret = Sandbox::state().at("agent_client").at("client_secret").get<std::string>();
    EXPECT_EQ(logs.find(secret), std::string::npos) << "the client secret was logged";
    EXPECT_FALSE(std::regex_search(logs, std::regex("eyJ[A-Za-z0-9_-]{10,}"))) << "an access token was logged";
    EXPECT_NE(logs.find("Executing command stop_qte"), std::string::npos);
}

TEST(RunAgentWithSandbox, ExitsWithZeroWhenItsQueueIsReportedGone) {
    test_support::ScriptedPeer peer({"--on-subscribe", "not_found"});
    TempDir dir("zat-e2e-gone");
    // The sandbox's settings, with the server address moved to the scripted peer.
    std::string settings = read_file(Sandbox::ws_settings());
    const std::string host_url = Sandbox::state().at("front_door").at("http_url").get<std::string>();
    const std::string peer_url = fmt::format("http://127.0.0.1:{}", peer.port());
    for (auto at = settings.find(host_url); at != std::string::npos; at = settings.find(host_url, at)) {
        settings.replace(at, host_url.size(), peer_url);
    }
    test_support::write_file(dir / "agent.ini", settings);

    Agent agent(dir / "agent.ini");
    EXPECT_EQ(agent.wait_for_exit(), 0) << agent.logs();
    const std::string logs = agent.logs();
    EXPECT_NE(logs.find("The agent queue no longer exists on the server"), std::string::npos) << logs;
    EXPECT_FALSE(fs::exists(agent.error_log()));
}

}  // namespace
