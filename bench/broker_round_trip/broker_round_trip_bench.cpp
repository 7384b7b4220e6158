// Request-to-final-reply round trips through the real broker: run_agent against an agent written with
// stompjs (echo_agent.js) on the same sandbox broker in the same run, plus run_agent's start-up time, its
// idle memory before and after large requests, and its round trips across access token expiry. A program
// to run by hand from the build tree, not a test.
//
//   broker_round_trip_bench [COUNT]
//
// Starts the sandbox (sandbox/start.js), times run_agent from launch to "Waiting for instructions from ZAT
// server", reads its resident memory once it has sat idle for a few seconds, sends it four 10 MB requests
// and reads its memory again once it has sat idle after them, then has round_trips.js send COUNT (default
// 1,000) sequential stop_qte requests to each agent through the front door. Last, with the agent's access
// tokens living 20 seconds, a fresh run_agent answers steady requests for three token lifetimes. Between
// them: a script's 10,000 output lines with the broker near and 50 ms of round trip away (output_lines.js),
// and a fresh agent's peak memory behind a backlog of large requests (backlog.js).
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "support/common/child_process.hpp"
#include "support/common/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Seconds = std::chrono::duration<double>;
using test_support::ChildProcess;
using test_support::TempDir;

const fs::path SOURCE_DIR = ZAT_SOURCE_DIR;
const std::string SANDBOX_AGENT_ID = "7";  // start.js's default, whose settings files it writes
const std::string ECHO_AGENT_ID = "8";
constexpr int LARGE_REQUESTS = 4;
constexpr int LARGE_REQUEST_BYTES = 10 * 1024 * 1024;
constexpr int TOKEN_LIFETIME_SECONDS = 20;
constexpr int EXPIRY_RUN_SECONDS = 3 * TOKEN_LIFETIME_SECONDS + 5;
constexpr int EXPIRY_RUN_PAUSE_MS = 50;
constexpr int OUTPUT_LINES = 10000;
constexpr int DISTANT_BROKER_MS = 50;
constexpr int BACKLOG_REQUESTS = 24;
constexpr int BACKLOG_REQUEST_BYTES = 4 * 1024 * 1024;

// A memory figure of /proc/PID/status ("VmRSS", "RssAnon", ...), in KiB.
long memory_kib(pid_t pid, const std::string& field) {
    std::ifstream status(fmt::format("/proc/{}/status", pid));
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with(field + ":")) return std::stol(line.substr(field.size() + 1));
    }
    throw std::runtime_error(fmt::format("no {} for process {}", field, pid));
}

// Where the resident memory of one mapped file (or of the heap, or of all anonymous mappings) lies, in KiB.
struct MappingMemory {
    std::string name;
    long rss = 0;
    long private_dirty = 0;
    long shared_clean = 0;
    long private_clean = 0;
};

// /proc/PID/smaps summed per mapped file: the total RSS alone does not say whether memory is the agent's own
// data or library code that other processes share.
std::vector<MappingMemory> memory_by_mapping(pid_t pid) {
    std::ifstream smaps(fmt::format("/proc/{}/smaps", pid));
    std::map<std::string, MappingMemory> by_name;
    MappingMemory* current = nullptr;
    for (std::string line; std::getline(smaps, line);) {
        std::istringstream fields(line);
        std::string first;
        fields >> first;
        if (first.empty()) continue;
        if (first.back() != ':') {  // a mapping's header: range, permissions, offset, device, inode, path
            std::string permissions, offset, device, inode, path;
            fields >> permissions >> offset >> device >> inode;
            std::getline(fields >> std::ws, path);
            if (path.empty()) path = "[anonymous: thread stacks, malloc arenas]";
            current = &by_name[path];
            current->name = path;
            continue;
        }
        long kib = 0;
        if (!current || !(fields >> kib)) continue;
        if (first == "Rss:") current->rss += kib;
        else if (first == "Private_Dirty:") current->private_dirty += kib;
        else if (first == "Shared_Clean:") current->shared_clean += kib;
        else if (first == "Private_Clean:") current->private_clean += kib;
    }
    std::vector<MappingMemory> mappings;
    for (auto& [name, memory] : by_name) {
        if (memory.rss > 0) mappings.push_back(memory);
    }
    std::ranges::sort(mappings, [](const auto& a, const auto& b) { return a.rss > b.rss; });
    return mappings;
}

void print_memory_by_mapping(const std::vector<MappingMemory>& mappings) {
    constexpr std::size_t shown = 12;
    std::cout << fmt::format("{:>8} {:>8} {:>8} {:>8}  mapping (KiB; private dirty = the agent's own)\n", "RSS",
                             "priv.dirty", "sh.clean", "pr.clean");
    MappingMemory rest{.name = "other mappings"};
    for (std::size_t i = 0; i < mappings.size(); ++i) {
        const auto& m = mappings[i];
        if (i < shown) {
            std::cout << fmt::format("{:>8} {:>8} {:>8} {:>8}  {}\n", m.rss, m.private_dirty, m.shared_clean,
                                     m.private_clean, m.name);
            continue;
        }
        rest.rss += m.rss;
        rest.private_dirty += m.private_dirty;
        rest.shared_clean += m.shared_clean;
        rest.private_clean += m.private_clean;
    }
    if (mappings.size() > shown) {
        std::cout << fmt::format("{:>8} {:>8} {:>8} {:>8}  {} other mappings\n", rest.rss, rest.private_dirty,
                                 rest.shared_clean, rest.private_clean, mappings.size() - shown);
    }
}

std::string read_text(const fs::path& file) {
    std::ifstream in(file);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::size_t occurrences(const std::string& text, const std::string& fragment) {
    std::size_t count = 0;
    for (auto at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + fragment.size())) {
        ++count;
    }
    return count;
}

// A run_agent on the sandbox's ws settings file, connected, and how long it took from launch to be.
struct ConnectedAgent {
    std::unique_ptr<ChildProcess> process;
    fs::path console;
    Seconds startup;
};

ConnectedAgent start_agent(const TempDir& dir, const nlohmann::json& ready, const std::string& name) {
    const fs::path console = dir / (name + ".out");
    const auto launched = std::chrono::steady_clock::now();
    auto process = std::make_unique<ChildProcess>(
        std::vector<std::string>{RUN_AGENT_PATH, "--ini-file", ready.at("settings_files").at("ws").get<std::string>(),
                                 "--qte", FAKE_ENGINE_PATH, "--suite-root", (dir / "suites").string(), "--log-folder",
                                 (dir / (name + "-logs")).string(), "--log-level", "INFO"},
        std::map<std::string, std::string>{{"HOME", dir.path().string()}, {"XDG_CACHE_HOME", (dir / "cache").string()}},
        console);
    while (read_text(console).find("Waiting for instructions from ZAT server") == std::string::npos) {
        if (!process->running()) throw std::runtime_error("run_agent ended before connecting:\n" + read_text(console));
        if (std::chrono::steady_clock::now() - launched > 60s) {
            throw std::runtime_error("run_agent did not connect:\n" + read_text(console));
        }
        std::this_thread::sleep_for(2ms);
    }
    return {std::move(process), console, std::chrono::steady_clock::now() - launched};
}

// A node script of this folder with these options; its one JSON line.
nlohmann::json run_script(const std::string& script, const fs::path& state_file, const std::string& agent_id,
                          std::vector<std::string> options = {}) {
    std::vector<std::string> argv{"node",       (SOURCE_DIR / "bench/broker_round_trip" / script).string(),
                                  "--state",    state_file.string(),
                                  "--agent-id", agent_id};
    argv.insert(argv.end(), options.begin(), options.end());
    ChildProcess run(argv);
    return nlohmann::json::parse(run.read_line_starting_with("{", 600s));
}

nlohmann::json round_trips(const fs::path& state_file, const std::string& agent_id, std::vector<std::string> options) {
    return run_script("round_trips.js", state_file, agent_id, std::move(options));
}

void print_round_trips(const std::string& who, const nlohmann::json& result) {
    const double seconds = result.at("seconds");
    std::cout << fmt::format("{:<22} {:>8.2f} s {:>8.0f}/s   p50 {:>6.2f} ms   p99 {:>6.2f} ms   max {:>7.2f} ms\n",
                             who, seconds, result.at("count").get<int>() / seconds, result.at("p50_ms").get<double>(),
                             result.at("p99_ms").get<double>(), result.at("max_ms").get<double>());
}

// The agent's resident size (KiB) around a burst of large requests: right after them, its peak, and once it
// has sat idle a few seconds, when the memory the messages took should be back with the system.
struct BurstMemory {
    long after = 0;
    long peak = 0;
    long idle_after = 0;
};

BurstMemory large_request_memory(const fs::path& state_file, pid_t agent) {
    round_trips(state_file, SANDBOX_AGENT_ID,
                {"--count", std::to_string(LARGE_REQUESTS), "--warm-up", "0", "--script-bytes",
                 std::to_string(LARGE_REQUEST_BYTES)});
    BurstMemory memory{.after = memory_kib(agent, "VmRSS"), .peak = memory_kib(agent, "VmHWM")};
    std::this_thread::sleep_for(5s);
    memory.idle_after = memory_kib(agent, "VmRSS");
    return memory;
}

// The round trip the front door adds between the agents and the broker from now on.
void set_broker_latency(const nlohmann::json& state, int milliseconds) {
    const std::string origin = state.at("front_door").at("http_url");
    const std::string body = nlohmann::json{{"latency_ms", milliseconds}}.dump();
    const auto result = httplib::Client(origin).Put("/_sandbox/broker/link", body, "application/json");
    if (!result || result->status != 200) {
        throw std::runtime_error(fmt::format("could not set the broker's latency at {}: {}", origin,
                                             result ? result->body : httplib::to_string(result.error())));
    }
}

// A script's output of OUTPUT_LINES lines, one reply per line, with the broker near and then distant.
void print_output_lines(const fs::path& state_file) {
    const auto state = nlohmann::json::parse(read_text(state_file));
    std::cout << fmt::format("execute_command printing {} lines, request to final reply:\n", OUTPUT_LINES);
    for (const int latency : {0, DISTANT_BROKER_MS}) {
        set_broker_latency(state, latency);
        const auto result =
            run_script("output_lines.js", state_file, SANDBOX_AGENT_ID, {"--lines", std::to_string(OUTPUT_LINES)});
        std::cout << fmt::format("  {:>3} ms added round trip: {:>7.2f} s   replies {}   repeated {}   in order: {}\n",
                                 latency, result.at("seconds").get<double>(), result.at("replies").get<int>(),
                                 result.at("duplicates").get<int>(), result.at("in_order").get<bool>());
    }
    set_broker_latency(state, 0);
}

// A fresh agent's peak resident memory while it works through BACKLOG_REQUESTS large requests queued behind a
// busy one.
void print_backlog_memory(const TempDir& dir, const nlohmann::json& ready, const fs::path& state_file) {
    const ConnectedAgent agent = start_agent(dir, ready, "agent-backlog");
    const auto result =
        run_script("backlog.js", state_file, SANDBOX_AGENT_ID,
                   {"--count", std::to_string(BACKLOG_REQUESTS), "--bytes", std::to_string(BACKLOG_REQUEST_BYTES)});
    const pid_t pid = agent.process->pid();
    std::cout << fmt::format(
        "{} requests of {} MiB queued behind a busy one: served {} of {}, in order: {}, in {:.1f} s; peak RSS "
        "{:.1f} MB\n",
        BACKLOG_REQUESTS, BACKLOG_REQUEST_BYTES / (1024 * 1024), result.at("served").get<int>(),
        result.at("requests").get<int>(), result.at("in_order").get<bool>(), result.at("seconds").get<double>(),
        memory_kib(pid, "VmHWM") / 1024.0);
}

// The agent's client gets tokens of this lifetime from now on, through the identity server's test controls.
void set_agent_token_lifetime(const nlohmann::json& state, int seconds) {
    const std::string token_url = state.at("identity").at("token_url");
    const std::string origin = token_url.substr(0, token_url.find('/', token_url.find("://") + 3));
    const std::string path = "/_sandbox/clients/" + state.at("agent_client").at("client_id").get<std::string>();
    const std::string body = nlohmann::json{{"access_token_lifetime", seconds}}.dump();
    const auto result = httplib::Client(origin).Patch(path, body, "application/json");
    if (!result || result->status != 200) {
        throw std::runtime_error(fmt::format("could not set the agent's token lifetime at {}{}: {}", origin, path,
                                             result ? result->body : httplib::to_string(result.error())));
    }
}

// Steady round trips to a fresh agent whose tokens expire several times meanwhile, and how often it renewed
// its connection ahead of expiry or lost it.
void print_token_expiry_run(const TempDir& dir, const nlohmann::json& ready, const fs::path& state_file) {
    set_agent_token_lifetime(nlohmann::json::parse(read_text(state_file)), TOKEN_LIFETIME_SECONDS);
    const ConnectedAgent agent = start_agent(dir, ready, "agent-expiry");
    const auto result = round_trips(
        state_file, SANDBOX_AGENT_ID,
        {"--seconds", std::to_string(EXPIRY_RUN_SECONDS), "--pause-ms", std::to_string(EXPIRY_RUN_PAUSE_MS)});
    const std::string log = read_text(agent.console);
    std::cout << fmt::format(
        "Across token expiry: {} s tokens, for {} s each request {} ms after the previous final "
        "reply:\n",
        TOKEN_LIFETIME_SECONDS, EXPIRY_RUN_SECONDS, EXPIRY_RUN_PAUSE_MS);
    std::cout << fmt::format("run_agent {:>6} round trips   p50 {:>6.2f} ms   p99 {:>6.2f} ms   max {:>7.2f} ms\n",
                             result.at("count").get<int>(), result.at("p50_ms").get<double>(),
                             result.at("p99_ms").get<double>(), result.at("max_ms").get<double>());
    std::cout << fmt::format("connections renewed before their token expired: {}; lost: {}; replies retried: {}\n",
                             occurrences(log, "Renewing the broker connection before its access token expires"),
                             occurrences(log, "connection lost"), occurrences(log, "Retrying message"));
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const int count = argc > 1 ? std::stoi(argv[1]) : 1000;
        TempDir dir("zat-bench-round-trip");
        ChildProcess sandbox(
            {"node", (SOURCE_DIR / "sandbox/start.js").string(), "--state-dir", (dir / "state").string(), "--json"}, {},
            dir / "sandbox.log");
        const auto ready = nlohmann::json::parse(sandbox.read_line_starting_with("{", 300s));
        const fs::path state_file = ready.at("state_file").get<std::string>();

        auto agent = start_agent(dir, ready, "agent");
        std::this_thread::sleep_for(3s);
        const pid_t pid = agent.process->pid();
        const long idle_rss = memory_kib(pid, "VmRSS");
        const long idle_anon = memory_kib(pid, "RssAnon");
        const long idle_file = memory_kib(pid, "RssFile");
        const auto idle_mappings = memory_by_mapping(pid);
        const BurstMemory burst = large_request_memory(state_file, pid);

        nlohmann::json agent_result, echo_result;
        {
            ChildProcess echo({"node", (SOURCE_DIR / "bench/broker_round_trip/echo_agent.js").string(), "--state",
                               state_file.string(), "--agent-id", ECHO_AGENT_ID},
                              {}, dir / "echo.log");
            echo.read_line_starting_with("{", 60s);
            agent_result = round_trips(state_file, SANDBOX_AGENT_ID, {"--count", std::to_string(count)});
            echo_result = round_trips(state_file, ECHO_AGENT_ID, {"--count", std::to_string(count)});
        }

        // Users run an optimised build: a figure from any other build type measures the wrong program.
        const std::string build_type = RUN_AGENT_BUILD_TYPE;
        std::cout << fmt::format("run_agent build type: {}\n", build_type.empty() ? "none (unoptimised)" : build_type);
        std::cout << fmt::format("run_agent start to \"Waiting for instructions\": {:.3f} s\n", agent.startup.count());
        std::cout << fmt::format(
            "run_agent idle RSS after connecting: {:.1f} MB ({:.1f} MB private memory, {:.1f} MB "
            "mapped files: the program and its shared libraries)\n",
            idle_rss / 1024.0, idle_anon / 1024.0, idle_file / 1024.0);
        print_memory_by_mapping(idle_mappings);
        std::cout << fmt::format(
            "after {} requests of {} MB: RSS {:.1f} MB (peak {:.1f} MB), idle 5 s later {:.1f} MB "
            "({:+.1f} MB from idle after connecting)\n",
            LARGE_REQUESTS, LARGE_REQUEST_BYTES / (1024 * 1024), burst.after / 1024.0, burst.peak / 1024.0,
            burst.idle_after / 1024.0, (burst.idle_after - idle_rss) / 1024.0);
        std::cout << fmt::format("{} sequential stop_qte request -> final reply round trips through the broker:\n",
                                 count);
        print_round_trips("run_agent", agent_result);
        print_round_trips("stompjs echo agent", echo_result);
        print_output_lines(state_file);
        std::cout.flush();

        agent.process.reset();  // each agent below is the queue's only consumer
        print_backlog_memory(dir, ready, state_file);
        print_token_expiry_run(dir, ready, state_file);
        return 0;
    } catch (const std::exception& error) {
        std::cerr << "broker_round_trip_bench: " << error.what() << "\n";
        return 1;
    }
}
