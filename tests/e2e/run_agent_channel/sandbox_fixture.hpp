#pragma once
// The sandbox ZAT server and the agent executable as the end-to-end tests drive them: one sandbox per test
// binary, any number of agents (each on a queue of its own), and the sandbox driver as the server's side.
#include <gtest/gtest.h>

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/common/child_process.hpp"
#include "support/common/temp_dir.hpp"

namespace e2e {

using namespace std::chrono_literals;

enum class Transport { ws, wss };
std::string to_string(Transport transport);

// Runs `check` for ws and for wss at the same time, on a thread each; failures name the transport.
void for_each_transport(const std::function<void(Transport)>& check);

// A settings file for an agent ID whose queue exists.
struct AgentSettings {
    std::string agent_id;
    std::filesystem::path file;
};

class Agent;

// The sandbox (identity server, broker, front door with the asset store), started once for the binary,
// with one agent on the ws transport that nobody sends anything: it shows that an idle connection lasts.
class Sandbox : public ::testing::Environment {
public:
    // `start_options` go to sandbox/start.js (for example --broker-nodes 3).
    explicit Sandbox(std::vector<std::string> start_options = {}) : start_options_(std::move(start_options)) {}
    void SetUp() override;
    void TearDown() override;

    static const std::filesystem::path& state_file();
    static const nlohmann::json& state();
    // A fresh agent ID with its queue declared, and its settings file in `dir` for that transport.
    static AgentSettings new_agent(Transport transport, const std::filesystem::path& dir);
    // The agent-error reports the front door recorded for this agent.
    static nlohmann::json agent_errors(const std::string& agent_id);
    // Adds an asset to the asset store (see sandbox/asset-store/store.js for the shape); its record.
    static nlohmann::json add_asset(const nlohmann::json& spec);
    // A test control of the front door (/_sandbox/...): its JSON answer; fails on an HTTP error.
    static nlohmann::json control_get(const std::string& path);
    static nlohmann::json control_post(const std::string& path);
    static Agent& idle_agent();
    static std::chrono::steady_clock::time_point idle_agent_started();

private:
    std::vector<std::string> start_options_;
    std::unique_ptr<test_support::TempDir> dir_;
    std::unique_ptr<test_support::ChildProcess> process_;
};

// One run of run_agent with a private home, log folder and suite root; the stand-in engine gets
// `--record FILE` plus `engine_arguments`.
class Agent {
public:
    explicit Agent(const AgentSettings& settings, const std::string& log_level = "INFO",
                   std::vector<std::string> engine_arguments = {"--sleep", "-1"});

    const std::string& id() const { return id_; }
    pid_t pid() const { return process_->pid(); }
    const std::filesystem::path& dir() const { return dir_.path(); }
    // The folder of the sandbox environment's suites, where space folders are made.
    std::filesystem::path suites() const { return dir_ / "suites" / "sandbox"; }
    std::filesystem::path console() const { return dir_ / "console.txt"; }
    std::filesystem::path error_log() const { return dir_ / "cache" / "agent" / "log" / "run_agent_error_log.txt"; }
    // Console output and every log file.
    std::string logs() const;
    // Whether `fragment` appears on the console within `timeout` while the agent runs.
    bool wait_for_log(const std::string& fragment, std::chrono::seconds timeout = 120s);
    // The exit status once the agent has ended on its own within `timeout`; -1 when it had to be killed.
    int wait_for_exit(std::chrono::seconds timeout = 60s);
    void signal(int number);
    // The PIDs the stand-in engine recorded for itself and its children.
    std::vector<pid_t> engine_pids() const;

private:
    std::string id_;
    test_support::TempDir dir_{"zat-e2e-agent"};
    std::unique_ptr<test_support::ChildProcess> process_;
};

// The sandbox driver's session mode, speaking to one agent: one request at a time, every reply until the
// final one.
class Driver {
public:
    // `options` go to the driver (for example --node NAME).
    Driver(const std::string& agent_id, Transport transport, const std::vector<std::string>& options = {});
    ~Driver();
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;

    // The replies to this request, the final one last. `arguments` null sends none.
    std::vector<nlohmann::json> call(const std::string& procedure, const nlohmann::json& arguments = nullptr,
                                     std::chrono::seconds timeout = 120s);

private:
    test_support::TempDir log_dir_{"zat-e2e-driver"};
    test_support::ChildProcess process_;
    int sent_ = 0;
};

// Outputs of the progress RESULTs that carry one (heart-beats carry none), in arrival order.
std::vector<std::string> progress_outputs(const std::vector<nlohmann::json>& replies);
// Running, and not merely waiting to be reaped by whoever inherited it.
bool alive(pid_t pid);

}  // namespace e2e
