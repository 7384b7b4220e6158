#pragma once
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/common.h>
#include <spdlog/logger.h>

#include "lumora/run_agent/engine/agent_error_reporter.hpp"
#include "lumora/run_agent/engine/engine_output.hpp"
#include "lumora/run_agent/engine/fatal_exit_codes.hpp"
#include "platform/event_loop/awaitable.hpp"
#include "platform/event_loop/io_context_fwd.hpp"
#include "platform/process/process.hpp"
#include "platform/process/tree_stop.hpp"

namespace platform::process {
class AsyncLineReader;
struct ReadResult;
}  // namespace platform::process

namespace lumora::run_agent {

// The Windows-only part of the engine environment: the engine installation (the parent of the folder
// holding `exe`) first on PATH, the per-user "Lumora" folder under APPDATA created, and the TLS
// variables pointed into the installation. Throws ZATError when PATH or APPDATA is missing or APPDATA
// names no folder.
void apply_windows_engine_environment(platform::process::Environment& env, const std::filesystem::path& exe);

// Supervises the test engine: launches it, relays its output into the "run_agent" log at the level each
// line carries, relaunches it at once whenever it exits, reports exit statuses that a relaunch cannot
// mend, and stops it with every process it started. One engine at a time.
//
// The supervision loop runs on `event_loop`; start() and stop() may be called from any thread. The runner
// must outlive the event loop's run.
class VarekEngineRunner {
public:
    VarekEngineRunner(std::filesystem::path exe, int drive_port, std::string zat_base_url,
                      std::string zat_environment_name, std::string zat_suite_root, std::string zat_ini_file,
                      std::string zat_execution_environment_id, bool run_gui, std::string log_level,
                      std::vector<std::string> extra_qte_args, ExitCodeTable exit_codes,
                      boost::asio::io_context& event_loop, std::shared_ptr<const AgentErrorReporter> client);
    ~VarekEngineRunner();
    VarekEngineRunner(const VarekEngineRunner&) = delete;
    VarekEngineRunner& operator=(const VarekEngineRunner&) = delete;

    // "wss" for an https base URL, else "ws"; the base URL's network location as written; "/mq/vedrive".
    static std::string get_broker_url(const std::string& base_url);

    // The engine's command line, program first.
    std::vector<std::string> get_args() const;

    // Hands a supervision loop to the event loop and returns at once. While a loop is active (also one
    // that is about to end after stop()), it only makes sure that loop keeps relaunching the engine.
    void start();

    // Ends supervision and the engine with every process it started (the platform's TreeStop); returns
    // when they have ended, after at most about 5 seconds of waiting (8 on Windows without a job object).
    void stop();

    bool is_running() const;

    // The level and the message of one decoded, trimmed output line, given the level of the line before
    // (parse_engine_output).
    static std::pair<spdlog::level::level_enum, std::string> _parse_stdout(spdlog::level::level_enum level,
                                                                           std::string_view line);

private:
    // The supervision loop that start() hands to the event loop, and its relaunch cycle.
    boost::asio::awaitable<void> run();
    boost::asio::awaitable<std::optional<std::string>> supervise();
    boost::asio::awaitable<void> _read_qte_output(platform::process::Process& process);
    boost::asio::awaitable<platform::process::ReadResult> _readchunk(platform::process::AsyncLineReader& stream,
                                                                     std::chrono::steady_clock::duration timeout);
    // Logs one line of output; `level` is the current level, updated by the line.
    void relay_line(const std::string& bytes, spdlog::level::level_enum& level);
    std::shared_ptr<platform::process::Process> launch();
    bool finish_run(platform::process::ExitStatus status);

    std::shared_ptr<spdlog::logger> logger_;
    boost::asio::io_context& event_loop_;
    std::shared_ptr<const AgentErrorReporter> client_;
    std::filesystem::path exe_;
    int drive_port_;
    std::string zat_base_url_;
    std::string zat_environment_name_;
    std::string zat_suite_root_;
    std::string zat_ini_file_;
    std::string zat_execution_environment_id_;
    bool run_gui_;
    std::string log_level_;
    std::vector<std::string> extra_qte_args_;
    ExitCodeTable exit_codes_;
    platform::process::Environment env_;
    std::unique_ptr<platform::process::TreeStop> tree_stop_;  // adopts each launch, ends the engine's tree

    // Shared between the loop and the callers of start()/stop().
    mutable std::mutex mutex_;
    bool is_running_ = false;
    bool loop_active_ = false;
    std::shared_ptr<platform::process::Process> process_;  // the current engine, or after a fatal exit the last
    bool engine_exited_ = false;                           // whether the loop has seen process_ end
    bool stop_sent_ = false;                               // whether stop() ended process_ (its exit is no fault)
};

}  // namespace lumora::run_agent
