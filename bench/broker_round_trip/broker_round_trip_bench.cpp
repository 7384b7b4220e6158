// Request-to-final-reply round trips through the real broker: run_agent against an agent written with
// stompjs (echo_agent.js) on the same sandbox broker in the same run, plus run_agent's start-up time and
// idle memory. A program to run by hand from the build tree, not a test.
//
//   broker_round_trip_bench [COUNT]
//
// Starts the sandbox (sandbox/start.js), times run_agent from launch to "Waiting for instructions from ZAT
// server", reads its resident memory once it has sat idle for a few seconds, then has round_trips.js send
// COUNT (default 1,000) sequential stop_qte requests to each agent through the front door.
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

Seconds wait_for_text(const fs::path& file, const std::string& text, ChildProcess& process,
                      std::chrono::steady_clock::time_point started) {
    while (true) {
        std::ifstream in(file);
        const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (content.find(text) != std::string::npos) return std::chrono::steady_clock::now() - started;
        if (!process.running()) throw std::runtime_error("run_agent ended before connecting:\n" + content);
        if (std::chrono::steady_clock::now() - started > 60s) throw std::runtime_error("run_agent did not connect:\n" + content);
        std::this_thread::sleep_for(2ms);
    }
}

nlohmann::json round_trips(const fs::path& state_file, const std::string& agent_id, int count) {
    ChildProcess run({"node", (SOURCE_DIR / "bench/broker_round_trip/round_trips.js").string(), "--state",
                      state_file.string(), "--agent-id", agent_id, "--count", std::to_string(count)});
    return nlohmann::json::parse(run.read_line_starting_with("{", 600s));
}

void print_round_trips(const std::string& who, const nlohmann::json& result) {
    const double seconds = result.at("seconds");
    std::cout << fmt::format("{:<22} {:>8.2f} s {:>8.0f}/s   p50 {:>6.2f} ms   p99 {:>6.2f} ms   max {:>7.2f} ms\n", who,
                             seconds, result.at("count").get<int>() / seconds, result.at("p50_ms").get<double>(),
                             result.at("p99_ms").get<double>(), result.at("max_ms").get<double>());
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const int count = argc > 1 ? std::stoi(argv[1]) : 1000;
        TempDir dir("zat-bench-round-trip");
        ChildProcess sandbox({"node", (SOURCE_DIR / "sandbox/start.js").string(), "--state-dir", (dir / "state").string(),
                              "--json"},
                             {}, dir / "sandbox.log");
        const auto ready = nlohmann::json::parse(sandbox.read_line_starting_with("{", 300s));
        const fs::path state_file = ready.at("state_file").get<std::string>();

        const auto launched = std::chrono::steady_clock::now();
        ChildProcess agent({RUN_AGENT_PATH, "--ini-file", ready.at("settings_files").at("ws").get<std::string>(),
                            "--qte", FAKE_ENGINE_PATH, "--suite-root", (dir / "suites").string(), "--log-folder",
                            (dir / "logs").string(), "--log-level", "INFO"},
                           {{"HOME", dir.path().string()}, {"XDG_CACHE_HOME", (dir / "cache").string()}},
                           dir / "agent.out");
        const Seconds startup =
            wait_for_text(dir / "agent.out", "Waiting for instructions from ZAT server", agent, launched);
        std::this_thread::sleep_for(3s);
        const long idle_rss = memory_kib(agent.pid(), "VmRSS");
        const long idle_anon = memory_kib(agent.pid(), "RssAnon");
        const long idle_file = memory_kib(agent.pid(), "RssFile");
        const auto idle_mappings = memory_by_mapping(agent.pid());

        ChildProcess echo({"node", (SOURCE_DIR / "bench/broker_round_trip/echo_agent.js").string(), "--state",
                           state_file.string(), "--agent-id", ECHO_AGENT_ID},
                          {}, dir / "echo.log");
        echo.read_line_starting_with("{", 60s);

        const auto agent_result = round_trips(state_file, SANDBOX_AGENT_ID, count);
        const auto echo_result = round_trips(state_file, ECHO_AGENT_ID, count);
        const long peak_rss = memory_kib(agent.pid(), "VmHWM");

        // Users run an optimised build: a figure from any other build type measures the wrong program.
        const std::string build_type = RUN_AGENT_BUILD_TYPE;
        std::cout << fmt::format("run_agent build type: {}\n", build_type.empty() ? "none (unoptimised)" : build_type);
        std::cout << fmt::format("run_agent start to \"Waiting for instructions\": {:.3f} s\n", startup.count());
        std::cout << fmt::format("run_agent idle RSS after connecting: {:.1f} MB ({:.1f} MB private memory, {:.1f} MB "
                                 "mapped files: the program and its shared libraries); peak RSS after the run: {:.1f} MB\n",
                                 idle_rss / 1024.0, idle_anon / 1024.0, idle_file / 1024.0, peak_rss / 1024.0);
        print_memory_by_mapping(idle_mappings);
        std::cout << fmt::format("{} sequential stop_qte request -> final reply round trips through the broker:\n", count);
        print_round_trips("run_agent", agent_result);
        print_round_trips("stompjs echo agent", echo_result);
        return 0;
    } catch (const std::exception& error) {
        std::cerr << "broker_round_trip_bench: " << error.what() << "\n";
        return 1;
    }
}
