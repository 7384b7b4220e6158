/*
 * Starts the sandbox as a child process and gives the tests handles on it, on agents and on driver
 * sessions. `SetUp` fills the namespace-level state that the static `Sandbox` methods and `Driver`
 * read, so neither may be used before it has run. A test takes a fresh ID and settings file from
 * `new_agent`, starts an `Agent` with them, and sends it requests through a `Driver`, which passes
 * JSON lines to a node session and picks out the replies by correlation ID. What the agent did is
 * read from files in its private folder: console, logs and the engine's PID record.
 */
#include "sandbox_fixture.hpp"

#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>
#include <httplib.h>

namespace e2e {

namespace fs = std::filesystem;
using test_support::ChildProcess;
using test_support::read_file;
using test_support::TempDir;

namespace {

fs::path binary_dir() {
    const char* dir = std::getenv("ZAT_BINARY_DIR");
    // Checked before the return, since a path cannot be built from a null pointer.
    if (!dir) throw std::runtime_error("ZAT_BINARY_DIR is not set");
    return dir;
}

fs::path driver_script() { return test_support::source_dir() / "sandbox" / "driver" / "driver.js"; }

// Runs a child to its end within `timeout`; its wait status.
int run_to_end(ChildProcess& process, std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (process.running() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    // Reached both when the child has ended and when time ran out. The result is a raw wait
    // status, not an exit code: on Linux an exit with 2 reads as 512, so callers must decode it
    // with the W... macros.
    return process.terminate(1s);
}

// One driver command that ends on its own (declare-queue, write-settings); fails with its error output.
void run_driver(std::vector<std::string> arguments) {
    TempDir dir("zat-e2e-driver-cmd");
    // Puts the interpreter and the script at indexes 0 and 1, which moves the driver's command
    // name to index 2, where the error message below reads it.
    arguments.insert(arguments.begin(), {"node", driver_script().string()});
    arguments.insert(arguments.end(), {"--state", Sandbox::state_file().string()});
    ChildProcess process(arguments, {}, dir / "stderr.txt");
    const int status = run_to_end(process, 60s);
    // WEXITSTATUS means something only after a normal exit, so WIFEXITED has to be tested first.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error(fmt::format("driver {} failed: {}", arguments[2], read_file(dir / "stderr.txt")));
    }
}

// "scheme://host:port" of a URL.
std::string origin(const std::string& url) {
    const auto path = url.find('/', url.find("://") + 3);
    return url.substr(0, path);
}

// Turns a failed connection and a non-2xx status alike into an exception that starts with `what`.
// A successful answer without a body becomes a null JSON value, because parsing empty text would
// throw.
nlohmann::json checked_json(const httplib::Result& result, const std::string& what) {
    if (!result) throw std::runtime_error(what + ": " + httplib::to_string(result.error()));
    // Integer division keeps the hundreds: 204 gives 2 and passes, 302 gives 3 and throws.
    if (result->status / 100 != 2)
        throw std::runtime_error(fmt::format("{}: HTTP {} {}", what, result->status, result->body));
    return result->body.empty() ? nlohmann::json() : nlohmann::json::parse(result->body);
}

// A new client for each call, so threads do not share one and a longer timeout set by one caller
// does not affect the others.
httplib::Client front_door() {
    return httplib::Client(Sandbox::state().at("front_door").at("http_url").get<std::string>());
}

fs::path state_file_;
// Like the path above, written only in `SetUp`, before the tests start their threads, and only
// read afterwards; that is why no lock guards it.
nlohmann::json state_;
std::unique_ptr<TempDir> idle_agent_dir_;
std::unique_ptr<Agent> idle_agent_;
std::chrono::steady_clock::time_point idle_agent_started_;
// Atomic because both threads of `for_each_transport` may ask for an agent at the same moment;
// each ID must be given out once, as it also names a queue.
std::atomic<int> next_agent_id{100};

}  // namespace

std::string to_string(Transport transport) { return transport == Transport::ws ? "ws" : "wss"; }

void for_each_transport(const std::function<void(Transport)>& check) {
    std::vector<std::thread> threads;
    for (const Transport transport : {Transport::ws, Transport::wss}) {
        // `check` can be captured by reference because the threads are joined before this function
        // returns; `transport` is copied, since the loop variable changes.
        threads.emplace_back([&check, transport] {
            // GoogleTest keeps traces per thread, so this one has to be set inside the new thread.
            SCOPED_TRACE("over " + to_string(transport));
            // An exception that left a thread's function would terminate the whole test binary, so
            // it is turned into a failure of this transport.
            try {
                check(transport);
            } catch (const std::exception& error) {
                ADD_FAILURE() << "over " << to_string(transport) << ": " << error.what();
            }
        });
    }
    for (auto& thread : threads) thread.join();
}

void Sandbox::SetUp() {
    dir_ = std::make_unique<TempDir>("zat-e2e-sandbox");
    std::vector<std::string> argv = {"node", (test_support::source_dir() / "sandbox" / "start.js").string(),
                                     "--state-dir", (*dir_ / "state").string(), "--json"};
    argv.insert(argv.end(), start_options_.begin(), start_options_.end());
    process_ = std::make_unique<ChildProcess>(argv, std::map<std::string, std::string>{}, *dir_ / "sandbox.log");
    // Blocks until the start script prints its JSON line, for up to 300 seconds; the state file is
    // read only after that.
    const auto ready = nlohmann::json::parse(process_->read_line_starting_with("{", 300s));
    state_file_ = ready.at("state_file").get<std::string>();
    state_ = nlohmann::json::parse(read_file(state_file_));
    // The sandbox's agent client reads one queue; the tests run several agents, each on its own queue.
    httplib::Client identity(origin(state_.at("identity").at("realm_url").get<std::string>()));
    const nlohmann::json scope = {{"scope", "rabbitmq.read:*/agent.* rabbitmq.write:*/amq.default"}};
    checked_json(identity.Patch("/_sandbox/clients/" + state_.at("agent_client").at("client_id").get<std::string>(),
                                scope.dump(), "application/json"),
                 "widening the agent client's scope");
    idle_agent_dir_ = std::make_unique<TempDir>("zat-e2e-idle");
    // Comes last: `new_agent` needs the state file for the driver, and the agent's own queue is
    // covered only by the widened scope.
    idle_agent_ = std::make_unique<Agent>(new_agent(Transport::ws, idle_agent_dir_->path()), "DEBUG");
    idle_agent_started_ = std::chrono::steady_clock::now();
}

// The order matters: the idle agent ends while its server still runs, and the sandbox's folder
// goes last because the running process keeps its state and log there.
void Sandbox::TearDown() {
    idle_agent_.reset();
    idle_agent_dir_.reset();
    process_->terminate(60s);
    process_.reset();
    dir_.reset();
}

const fs::path& Sandbox::state_file() { return state_file_; }
const nlohmann::json& Sandbox::state() { return state_; }

AgentSettings Sandbox::new_agent(Transport transport, const fs::path& dir) {
    // The file name carries the transport but not the ID, so a second agent for the same transport
    // in the same `dir` would overwrite the first one's settings. Give each its own folder.
    AgentSettings settings{std::to_string(next_agent_id++), dir / ("agent-" + to_string(transport) + ".ini")};
    // The queue must exist before an agent starts with these settings, since an agent that is told
    // its queue is gone ends itself.
    run_driver({"declare-queue", "--agent-id", settings.agent_id});
    std::vector<std::string> write = {"write-settings", "--agent-id", settings.agent_id, "--out",
                                      settings.file.string()};
    if (transport == Transport::wss) write.push_back("--tls");
    run_driver(write);
    return settings;
}

Agent& Sandbox::idle_agent() { return *idle_agent_; }
std::chrono::steady_clock::time_point Sandbox::idle_agent_started() { return idle_agent_started_; }

nlohmann::json Sandbox::agent_errors(const std::string& agent_id) {
    return checked_json(front_door().Get("/_sandbox/agent-errors?agent_id=" + agent_id), "listing agent errors");
}

nlohmann::json Sandbox::add_asset(const nlohmann::json& spec) {
    return checked_json(front_door().Post("/_sandbox/asset-store/assets", spec.dump(), "application/json"),
                        "adding asset " + spec.value("name", ""));
}

// Test controls may take minutes: restarting a broker node on a busy machine.
nlohmann::json Sandbox::control_get(const std::string& path) {
    auto client = front_door();
    // In seconds, so ten minutes. It is set on this client alone; the other calls keep the
    // library's default.
    client.set_read_timeout(600);
    return checked_json(client.Get("/_sandbox" + path), "GET /_sandbox" + path);
}

nlohmann::json Sandbox::control_post(const std::string& path) {
    auto client = front_door();
    client.set_read_timeout(600);
    return checked_json(client.Post("/_sandbox" + path), "POST /_sandbox" + path);
}

// Everything after `--` is meant for the engine: with the default arguments it gets `--record FILE
// --sleep -1`. `dir_` is declared before `process_`, so the folder exists when the paths are built
// and outlives the process handle. HOME and the cache folder point into it as well, which is where
// `error_log()` looks.
Agent::Agent(const AgentSettings& settings, const std::string& log_level, std::vector<std::string> engine_arguments)
    : id_(settings.agent_id) {
    std::vector<std::string> argv = {(binary_dir() / "run_agent").string(),
                                     "--ini-file",
                                     settings.file.string(),
                                     "--qte",
                                     (binary_dir() / "tests/support/fake_engine/fake_engine").string(),
                                     "--suite-root",
                                     (dir_ / "suites").string(),
                                     "--log-folder",
                                     (dir_ / "logs").string(),
                                     "--log-level",
                                     log_level,
                                     "--",
                                     "--record",
                                     (dir_ / "engine-record").string()};
    argv.insert(argv.end(), engine_arguments.begin(), engine_arguments.end());
    process_ = std::make_unique<ChildProcess>(
        argv,
        std::map<std::string, std::string>{{"HOME", dir_.path().string()},
                                           {"XDG_CACHE_HOME", (dir_ / "cache").string()}},
        console());
}

// The files come in no particular order, so the text suits a search for fragments but not a check
// of what was logged first. The log folder may not exist yet, early in a run.
std::string Agent::logs() const {
    std::string text = read_file(console());
    if (fs::exists(dir_ / "logs")) {
        for (const auto& entry : fs::directory_iterator(dir_ / "logs")) text += read_file(entry.path());
    }
    return text;
}

// Searches the console only, not the log files that `logs()` adds. The text is read before the
// process is checked, so a fragment left by an agent that has already ended still counts; an ended
// agent without it gives false at once instead of using up the timeout.
bool Agent::wait_for_log(const std::string& fragment, std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (read_file(console()).find(fragment) != std::string::npos) return true;
        if (!process_->running()) return false;
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

int Agent::wait_for_exit(std::chrono::seconds timeout) {
    const int status = run_to_end(*process_, timeout);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void Agent::signal(int number) { ::kill(process_->pid(), number); }

// The record holds pairs of a role and a PID, so `engine 41` and `child 42` give 41 and 42.
// Reading stops at the first incomplete pair, and a missing file gives an empty list. PIDs of
// ended processes stay in it; use `alive` to tell them apart.
std::vector<pid_t> Agent::engine_pids() const {
    std::vector<pid_t> pids;
    const fs::path record = dir_ / "engine-record";
    std::istringstream lines(fs::exists(record) ? read_file(record) : "");
    std::string role;
    pid_t pid = 0;
    while (lines >> role >> pid) pids.push_back(pid);
    return pids;
}

Driver::Driver(const std::string& agent_id, Transport transport, const std::vector<std::string>& options)
    : process_(
          [&] {
              // Built in a lambda called on the spot, because `process_` needs the finished list
              // in the initialiser. `log_dir_` is declared first, so its folder is ready for the
              // error output.
              std::vector<std::string> argv = {"node",
                                               driver_script().string(),
                                               "session",
                                               "--state",
                                               Sandbox::state_file().string(),
                                               "--agent-id",
                                               agent_id,
                                               "--format",
                                               "json"};
              if (transport == Transport::wss) argv.push_back("--tls");
              argv.insert(argv.end(), options.begin(), options.end());
              return argv;
          }(),
          {}, log_dir_ / "stderr.txt") {}

// Gives the session its end of input first. The members are destroyed after that in reverse order,
// the process before the folder that holds its error output.
Driver::~Driver() { process_.close_stdin(); }

std::vector<nlohmann::json> Driver::call(const std::string& procedure, const nlohmann::json& arguments,
                                         std::chrono::seconds timeout) {
    // The counter makes the ID unique within the session, for example `start_qte-1` and then
    // `stop_qte-2`, so a late reply to an earlier request is not taken for an answer to this one.
    const std::string correlation_id = fmt::format("{}-{}", procedure, ++sent_);
    nlohmann::json request = {{"procedure", procedure}, {"correlation_id", correlation_id}};
    if (!arguments.is_null()) request["arguments"] = arguments;
    process_.write_line(request.dump());

    std::vector<nlohmann::json> replies;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // The deadline covers the whole call, so each read gets only the time left. Once it has
        // passed `left` may be negative, and the maximum keeps it at 1 ms; the loop has no check
        // of its own and relies on the read to enforce the limit.
        const auto event = nlohmann::json::parse(process_.read_line_starting_with("{", std::max(left, 1ms)));
        if (event.value("event", "") != "reply" || event.value("correlation_id", "") != correlation_id) continue;
        const nlohmann::json& reply = event.at("reply");
        replies.push_back(reply);
        const bool progress = reply.contains("options") && reply["options"].value("progress", false);
        // A reply without the progress flag is the final one, and an ERROR is final even with it.
        // Two progress RESULTs and a plain one give three replies. The list returned is never
        // empty, so callers may use `back()`.
        if (reply.value("message_type", "") == "ERROR" || !progress) return replies;
    }
}

std::vector<std::string> progress_outputs(const std::vector<nlohmann::json>& replies) {
    std::vector<std::string> outputs;
    for (const auto& reply : replies) {
        const bool progress = reply.contains("options") && reply["options"].value("progress", false);
        if (progress && reply.contains("details") && reply["details"].contains("output")) {
            outputs.push_back(reply["details"]["output"].get<std::string>());
        }
    }
    return outputs;
}

bool alive(pid_t pid) {
    // Signal 0 delivers nothing and only asks whether the PID can be signalled.
    if (::kill(pid, 0) != 0) return false;
    std::string stat;
    try {
        stat = read_file(fmt::format("/proc/{}/stat", pid));
    } catch (const std::exception&) {
        return false;  // gone meanwhile
    }
    // The command name stands in parentheses and may itself contain spaces or a `)`, so the last
    // one is looked for. In `812 (node) Z 1` it is at 9, and the state letter two places on, at
    // 11, is `Z`: ended but not yet reaped, so not alive.
    const auto state = stat.rfind(')');
    return state == std::string::npos || stat.substr(state + 2, 1) != "Z";
}

}  // namespace e2e
