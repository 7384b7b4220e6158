/*
 * Keeps an engine process running from the agent's event loop: it launches the engine, relays its
 * output to the agent's log and launches it again after an exit, until stop() or a fatal exit
 * status ends the loop. start() spawns run(), which awaits supervise(); that goes round launch(),
 * the reading of the output, the wait for the exit and finish_run(). These steps share process_,
 * is_running_, loop_active_, engine_exited_ and stop_sent_ with start() and stop(), so those
 * members are touched only under mutex_.
 */
#include "lumora/run_agent/engine/varek_engine_runner.hpp"

#include <algorithm>
#include <cctype>

#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "lumora/run_agent/common/agent_logger.hpp"
#include "lumora/run_agent/common/child_environment.hpp"
#include "lumora/run_agent/common/constants.hpp"
#include "lumora/run_agent/common/exceptions.hpp"
#include "lumora/run_agent/engine/engine_output.hpp"
#include "lumora/run_agent/status/agent_metrics.hpp"
#include "platform/event_loop/co_spawn.hpp"
#include "platform/log/loggers.hpp"
#include "platform/log/record_batch.hpp"
#include "platform/log/record_fields.hpp"
#include "platform/log/record_format.hpp"
#include "platform/process/async_process.hpp"
#include "platform/system/environment.hpp"
#include "platform/system/utf8_path.hpp"
#include "platform/text/utf8.hpp"

namespace lumora::run_agent {
namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace proc = platform::process;
namespace text = platform::text;
using spdlog::level::level_enum;
using status::agent_metrics;

namespace {

// How long a read waits while no log lines are being kept. It also bounds how late the reader
// notices that a silent engine has exited while its pipe is still open.
constexpr auto READ_TIMEOUT = std::chrono::seconds(1);

// Folders of the engine installation that hold its programs and libraries, in search order.
constexpr std::string_view ENGINE_PATH_FOLDERS[] = {
    "bin", "lib", "plugins", "platforms", "python", "python\\Scripts", "python\\Library\\bin", "tools", "jre\\bin",
};

// Throws instead of returning an empty text, because the caller builds paths from the value.
std::string required_variable(const proc::Environment& env, const std::string& name) {
    const auto found = env.find(name);
    if (found == env.end()) throw ZATError("Cannot prepare the QTE environment: " + name + " is not set");
    return found->second;
}

}  // namespace

// The engine must lie one folder below the installation root: for "C:\qte\bin\qte.exe" the root is
// "C:\qte". Everything that can fail is checked before env is changed, so an exception leaves it
// as it was.
void apply_windows_engine_environment(proc::Environment& env, const fs::path& exe) {
    using platform::system::path_to_utf8;
    const fs::path root = exe.parent_path().parent_path();
    std::string path = path_to_utf8(root);
    for (const std::string_view folder : ENGINE_PATH_FOLDERS) path += ";" + path_to_utf8(root / fs::path(folder));
    // The inherited search path goes last, so the engine's own programs and libraries are found
    // first.
    path += ";" + required_variable(env, "PATH");

    const std::string app_data_text = required_variable(env, "APPDATA");
    const fs::path app_data = platform::system::path_from_utf8(app_data_text);
    if (!fs::is_directory(app_data))
        throw ZATError("Cannot prepare the QTE environment: APPDATA names no folder: " + app_data_text);
    std::error_code error;
    // A folder that already exists is no error here, so a repeated start passes.
    fs::create_directory(app_data / "Lumora", error);
    if (error) throw ZATError("Cannot create " + path_to_utf8(app_data / "Lumora") + ": " + error.message());

    // The environment's names compare as the platform's do, so this replaces the agent's own search path
    // (spelt "Path" on Windows) rather than adding a second one.
    env["PATH"] = path;
    // OpenSSL reads these variables: an inherited module folder could belong to another
    // installation, and the two certificate settings point at the engine's own authorities.
    env.erase("OPENSSL_MODULES");
    env["SSL_CERT_FILE"] = path_to_utf8(root / "ssl" / "cacert.pem");
    env["SSL_CERT_DIR"] = path_to_utf8(root / "ssl" / "certs");
}

VarekEngineRunner::VarekEngineRunner(fs::path exe, int drive_port, std::string zat_base_url,
                                     std::string zat_environment_name, std::string zat_suite_root,
                                     std::string zat_ini_file, std::string zat_execution_environment_id, bool run_gui,
                                     std::string log_level, std::vector<std::string> extra_qte_args,
                                     ExitCodeTable exit_codes, asio::io_context& event_loop,
                                     std::shared_ptr<const AgentErrorReporter> client)
    : logger_(platform::log::get_logger(AGENT_LOGGER)),
      event_loop_(event_loop),
      client_(std::move(client)),
      exe_(std::move(exe)),
      drive_port_(drive_port),
      zat_base_url_(std::move(zat_base_url)),
      zat_environment_name_(std::move(zat_environment_name)),
      zat_suite_root_(std::move(zat_suite_root)),
      zat_ini_file_(std::move(zat_ini_file)),
      zat_execution_environment_id_(std::move(zat_execution_environment_id)),
      run_gui_(run_gui),
      log_level_(std::move(log_level)),
      extra_qte_args_(std::move(extra_qte_args)),
      exit_codes_(std::move(exit_codes)),
      env_(platform::system::current_environment()),
      tree_stop_(proc::system_tree_stop(logger_, "QTE")) {
    // Both adjustments run before the first launch, and the relaunches reuse the resulting env_.
    // On Windows a ZATError from the first one leaves the constructor, so no runner exists then.
    if constexpr (PLATFORM_NAME == "win32") apply_windows_engine_environment(env_, exe_);
    adjust_subprocess_environment(env_);
    logger_->debug("Initialising Varek Engine Runner with parameters: {}", proc::join_command_line(get_args()));
}

VarekEngineRunner::~VarekEngineRunner() = default;

std::string VarekEngineRunner::get_broker_url(const std::string& base_url) {
    std::string_view rest = base_url;
    std::string scheme;
    // A scheme is a letter followed by letters, digits, "+", "-" or ".", then ":".
    const auto colon = rest.find(':');
    if (colon != std::string_view::npos && colon > 0 && std::isalpha(static_cast<unsigned char>(rest[0])) &&
        rest.substr(0, colon).find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-.") ==
            std::string_view::npos) {
        for (const char c : rest.substr(0, colon))
            scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        rest.remove_prefix(colon + 1);
    }
    std::string_view netloc;
    if (rest.substr(0, 2) == "//") {
        rest.remove_prefix(2);
        // When no delimiter follows, the search returns npos and substr takes all that is left.
        netloc = rest.substr(0, rest.find_first_of("/?#"));
    }
    return (scheme == "https" ? "wss://" : "ws://") + std::string(netloc) + "/mq/vedrive";
}

// The engine's path must stay first, since launch() passes this list to the spawn with no separate
// program name. The constructor and launch() also write the list to the log, so whatever is added
// here appears there.
std::vector<std::string> VarekEngineRunner::get_args() const {
    // Each option beside its value.
    // clang-format off
    std::vector<std::string> args = {
        platform::system::path_to_utf8(exe_),
        "-driveport", std::to_string(drive_port_),
        "-zat-base-url", zat_base_url_,
        "-zat-broker-url", get_broker_url(zat_base_url_),
        "-zat-environment-name", zat_environment_name_,
        "-zat-environment-mode", "RUN",
        "-zat-suite-root", zat_suite_root_,
        "-zat-ini-file", zat_ini_file_,
        "-zat-execution-environment-id", zat_execution_environment_id_,
        "-runGUI", run_gui_ ? "Yes" : "No",
        "-BonjourDiscoveryEnabled", "0",
        "-RedirectOutputToFile", "Yes",
        "-DisableTOVPolling", "Yes",
        "-AutoSubmitCrashReports", "NO",
        "-LogLevel", log_level_,
    };
    // clang-format on
    args.insert(args.end(), extra_qte_args_.begin(), extra_qte_args_.end());
    return args;
}

// Tells whether the engine is wanted, not whether a process exists: it stays true between two
// launches and after a fatal exit, until stop().
bool VarekEngineRunner::is_running() const {
    std::lock_guard lock(mutex_);
    return is_running_;
}

void VarekEngineRunner::start() {
    {
        std::lock_guard lock(mutex_);
        // Set even when a loop is active: if start() follows stop() before that loop has noticed,
        // the same loop carries on and no second one is spawned.
        is_running_ = true;
        if (loop_active_) return;
        loop_active_ = true;
    }
    // Outside the lock: on the loop's own thread the loop may begin at once, and it takes the lock.
    asio::co_spawn(event_loop_, run(), asio::detached);
}

// Runs detached with nobody awaiting it, so the supervision and the report each catch and log
// their own errors.
asio::awaitable<void> VarekEngineRunner::run() {
    std::optional<std::string> fatal_error;
    try {
        fatal_error = co_await supervise();
    } catch (...) {
        {
            std::lock_guard lock(mutex_);
            // Without this reset a later start() would take the failed loop for a live one and
            // spawn nothing.
            loop_active_ = false;
        }
        platform::log::log_exception(*logger_, level_enum::err, "QTE supervision ended by an error");
        co_return;
    }
    if (!fatal_error) co_return;
    try {
        // The loop is already marked as ended and the lock released, so a start() during a slow
        // report can begin a new loop.
        co_await client_->update_agent_error(zat_execution_environment_id_, *fatal_error);
    } catch (...) {
        platform::log::log_exception(*logger_, level_enum::err, "Could not report the QTE exit to the server");
    }
}

// Ends with the text to report when the engine exits with a fatal status, or with nothing after stop().
asio::awaitable<std::optional<std::string>> VarekEngineRunner::supervise() {
    for (;;) {
        const auto process = launch();
        if (!process) co_return std::nullopt;
        tree_stop_->adopt(process->pid());
        // The output is read to its end before the exit is recorded, so the engine's last lines
        // come before the exit message in the log. The pipe can close before the process ends,
        // hence the separate wait.
        co_await _read_qte_output(*process);
        const proc::ExitStatus status = co_await proc::async_wait_exit(*process);
        if (!finish_run(status)) co_return std::nullopt;

        // No await may come while this lock is held, as it would block start() and stop() for the
        // whole suspension. It is released at the end of the round, before launch() takes it
        // again.
        std::lock_guard lock(mutex_);
        // With the table that create_runner passes, status 12 ends the loop with "QTE exit code
        // 12: The drive port is already in use", while status 1 is not listed and leads to a
        // relaunch.
        if (const auto fatal = exit_codes_.find(status); fatal != exit_codes_.end()) {
            // The engine stays in process_ and is_running stays set; a later start() begins a new loop.
            loop_active_ = false;
            co_return fmt::format("QTE exit code {}: {}", status, fatal->second);
        }
        process_.reset();
    }
}

// Checks and launches under the lock, so that a stop() either prevents the launch or finds the engine.
std::shared_ptr<proc::Process> VarekEngineRunner::launch() {
    std::lock_guard lock(mutex_);
    if (!is_running_) {
        // Cleared under the same lock that saw is_running_ false, so a start() arriving next finds
        // no active loop and spawns one.
        loop_active_ = false;
        return nullptr;
    }
    const auto args = get_args();
    logger_->info("Starting QTE: {}", proc::join_command_line(args));
    // If the spawn throws, process_ and the metrics keep their earlier state and the exception
    // ends the loop in run().
    process_ = std::make_shared<proc::Process>(proc::Process::spawn({.args = args, .env = env_, .new_session = true}));
    agent_metrics().engine_starts.add();
    agent_metrics().engine_running.set(1);
    // These flags describe the current process, so they are reset for each launch; otherwise
    // stop() would take the new engine for the one that has exited.
    engine_exited_ = false;
    stop_sent_ = false;
    return process_;
}

// Records the observed exit and logs it; false when the loop is to end (stop() came meanwhile).
bool VarekEngineRunner::finish_run(proc::ExitStatus status) {
    // Both answers are taken under the lock and used after it, so counting and logging do not hold
    // up start() or stop().
    bool running;
    bool expected;
    {
        std::lock_guard lock(mutex_);
        // From here on stop() no longer passes on this process's ID, which the system may give to
        // another process.
        engine_exited_ = true;
        agent_metrics().engine_running.set(0);
        running = is_running_;
        // A start() may follow a stop() before the exit is seen: the exit was still the agent's own doing.
        expected = !running || stop_sent_;
        if (!running) {
            loop_active_ = false;
            process_.reset();
        }
    }
    if (!expected) agent_metrics().engine_unexpected_exits.add();
    logger_->log(status == 0 || expected ? level_enum::info : level_enum::err, "QTE exited with status code {}",
                 status);
    return running;
}

asio::awaitable<proc::ReadResult> VarekEngineRunner::_readchunk(proc::AsyncLineReader& stream,
                                                                std::chrono::steady_clock::duration timeout) {
    co_return co_await stream.read_line(timeout);
}

asio::awaitable<void> VarekEngineRunner::_read_qte_output(proc::Process& process) {
    // Takes the output pipe over from the process, so this can be done once per launch.
    proc::AsyncLineReader stream(co_await asio::this_coro::executor, process.take_output());
    // Carried from line to line, so lines without a level of their own, such as the rest of a
    // stack trace, keep the level of the line before. Each launch starts again at info.
    level_enum level = level_enum::info;
    // The log outputs keep the lines of a busy engine and write them in large pieces; once the engine is
    // quiet for the longest delay a kept line may wait, they are told to write what they kept.
    std::optional<std::chrono::steady_clock::time_point> kept_since;
    for (;;) {
        // The clock starts at the first line after a flush and later lines do not move it, so the
        // wait shrinks. If the delay were 200 ms and 150 ms had passed, the read would wait 50 ms;
        // once overdue, the maximum turns a negative rest into zero.
        const auto waited = kept_since ? std::chrono::steady_clock::now() - *kept_since
                                       : std::chrono::steady_clock::duration::zero();
        const auto timeout =
            kept_since ? std::max<std::chrono::steady_clock::duration>(platform::log::BATCH_WRITE_DELAY - waited, {})
                       : std::chrono::steady_clock::duration(READ_TIMEOUT);
        const proc::ReadResult chunk = co_await _readchunk(stream, timeout);
        // No line was ready in time or the pipe has ended, so kept lines are written now and the
        // next read uses the longer timeout again.
        if (chunk.status != proc::ReadResult::Status::line) {
            logger_->flush();
            kept_since.reset();
        }
        if (chunk.status == proc::ReadResult::Status::end) co_return;
        // A descendant may keep the pipe open after the engine is gone: its exit ends the reading.
        if (chunk.status == proc::ReadResult::Status::timeout) {
            if (process.poll()) co_return;
            continue;
        }
        {
            // Groups the lines that have already arrived: they are relayed in one go without
            // awaiting, and the batch ends with this block before the next read can suspend the
            // coroutine.
            const platform::log::RecordBatch batch;
            relay_line(chunk.text, level);
            while (const auto more = stream.buffered_line()) relay_line(more->text, level);
        }
        if (!kept_since) kept_since = std::chrono::steady_clock::now();
    }
}

void VarekEngineRunner::relay_line(const std::string& bytes, level_enum& level) {
    // The engine may write bytes that are not UTF-8; they are replaced here, before parsing. The
    // string must stay alive through the method because trimmed is a view into it.
    const std::string line = text::to_valid_utf8(bytes, text::Invalid::replace);
    const std::string_view trimmed = text::trim(line);
    auto [line_level, message] = _parse_stdout(level, trimmed);
    level = line_level;
    // The fields are parsed only for the JSON layout, which spares the text layout a second pass
    // over each line.
    if (platform::log::record_layout() != platform::log::RecordLayout::json) {
        // Passed as a plain string view and not as a format string, so braces in the engine's
        // output are logged as they are.
        logger_->log(level, spdlog::string_view_t(message));
        return;
    }
    // Must remain in scope during the log call below, so that the fields are attached to this
    // record alone.
    const platform::log::ScopedRecordFields fields("engine", engine_fields(trimmed));
    logger_->log(level, spdlog::string_view_t(message));
}

std::pair<level_enum, std::string> VarekEngineRunner::_parse_stdout(level_enum level, std::string_view line) {
    return parse_engine_output(level, line);
}

// Only a process whose exit has not been recorded is passed on; after a fatal exit process_ is
// still set, but engine_exited_ keeps its ID out. Clearing is_running_ in the same locked step
// makes a launch that has not yet taken the lock give up.
void VarekEngineRunner::stop() {
    logger_->debug("Terminating varek engine runner");
    std::optional<proc::Pid> pid;
    {
        std::lock_guard lock(mutex_);
        is_running_ = false;
        if (process_ && !engine_exited_) pid = process_->pid();
        stop_sent_ = pid.has_value();
    }
    // Called without the lock, so that finish_run() can record the exit while the stop is under
    // way.
    tree_stop_->stop(pid);
}

}  // namespace lumora::run_agent
