// The agent's relay of engine output into its log file against sed -E doing the same transform on the
// same input, in one run. A program to run by hand from the build tree, not a test.
//
//   engine_output_bench [LINES] [LONG_LINE_MB]
//
// Writes LINES structured engine lines (default 1,000,000) to a file, times sed -E turning them into
// "LEVEL Component: message" lines, then times the engine runner relaying the fake engine's replay of
// the same file into a log file, counting the write calls that took; once with half of the lines warnings
// and errors (each written at once), once with info and debug lines only. Then relays one line of LONG_LINE_MB
// megabytes (default 64) and shows that the agent's peak memory does not grow with the line length.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <fmt/format.h>

#include "lumora/run_agent/engine/varek_engine_runner.hpp"
#include "platform/log/loggers.hpp"
#include "platform/log/midnight_rotating_file_sink.hpp"

namespace {

namespace fs = std::filesystem;
using Seconds = std::chrono::duration<double>;

constexpr int DONE = 9;  // the fake engine's exit status, listed as fatal so that the runner stops after one run

// The agent's transform written for sed: level upper-cased, "Component: " before the message when there is one,
// plain lines unchanged.
const char* SED_TRANSFORM =
    R"sed(s/.*level=(\w*)\smsg="(.*)".*Sub\sComponent=(\w*).*/\U\1\E \3: \2/;t;s/.*level=(\w*)\smsg="(.*)".*/\U\1\E \2/)sed";

class NoReports final : public lumora::run_agent::AgentErrorReporter {
public:
    boost::asio::awaitable<void> update_agent_error(std::string, std::string) const override { co_return; }
};

// Structured lines at the given levels in turn, every tenth line a plain one.
void write_input(const fs::path& file, long lines, const std::vector<const char*>& levels) {
    std::ofstream out(file, std::ios::binary);
    for (long i = 0; i < lines; ++i) {
        if (i % 10 == 9) out << "plain engine output line " << i << "\n";
        else
            out << "time=\"2026-12-15T03:00:00.123Z\" level=" << levels[static_cast<std::size_t>(i) % levels.size()]
                << " msg=\"Step " << i << " of the suite finished in 12 ms\" Sub Component=Runner\n";
    }
}

// Write system calls of this process so far (the relay's writes into the log file; the engine and sed are
// other processes).
long write_calls() {
    std::ifstream io("/proc/self/io");
    std::string name;
    long value = 0;
    while (io >> name >> value)
        if (name == "syscw:") return value;
    return -1;
}

long peak_rss_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

Seconds time_sed(const fs::path& input, const fs::path& output) {
    const std::string command = fmt::format("sed -E '{}' '{}' > '{}'", SED_TRANSFORM, input.string(), output.string());
    const auto begin = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) throw std::runtime_error("sed failed: " + command);
    return std::chrono::steady_clock::now() - begin;
}

Seconds time_relay(const fs::path& input) {
    boost::asio::io_context loop;
    lumora::run_agent::VarekEngineRunner runner(FAKE_ENGINE_PATH, 4711, "https://zat.example", "Bench", "suites",
                                                "env.ini", "1", false, "INFO",
                                                {"--print", input.string(), "--exit", std::to_string(DONE)},
                                                {{DONE, "done"}}, loop, std::make_shared<NoReports>());
    const auto begin = std::chrono::steady_clock::now();
    runner.start();
    loop.run();
    return std::chrono::steady_clock::now() - begin;
}

}  // namespace

int main(int argc, char** argv) {
    const long lines = argc > 1 ? std::atol(argv[1]) : 1'000'000;
    const long long_line_mb = argc > 2 ? std::atol(argv[2]) : 64;
    const fs::path dir = fs::temp_directory_path() / fmt::format("engine-output-bench-{}", ::getpid());
    fs::create_directories(dir);

    auto logger = platform::log::get_logger("run_agent");
    logger->sinks().push_back(std::make_shared<platform::log::MidnightRotatingFileSink>(dir / "agent.log", 0));
    logger->set_level(spdlog::level::debug);

    // Half of the lines warnings and errors, each written at once; then an engine that logs at info and debug.
    for (const auto& [name, levels] : {std::pair<const char*, std::vector<const char*>>{
                                           "info, debug, warning, error", {"info", "debug", "warning", "error"}},
                                       {"info, debug", {"info", "debug"}}}) {
        write_input(dir / "input.txt", lines, levels);
        const Seconds sed = time_sed(dir / "input.txt", dir / "sed.txt");
        const long writes_before = write_calls();
        const Seconds relay = time_relay(dir / "input.txt");
        const long writes = write_calls() - writes_before;
        std::cout << fmt::format(
            "{} lines ({} MB) at {}: sed -E {:.2f} s, agent relay {:.2f} s ({:.2f}x sed's time), {} write calls "
            "({:.1f} "
            "lines per write)\n",
            lines, fs::file_size(dir / "input.txt") / 1000000, name, sed.count(), relay.count(),
            relay.count() / sed.count(), writes,
            writes > 0 ? static_cast<double>(lines) / static_cast<double>(writes) : 0.0);
    }
    const long rss_after_lines = peak_rss_kib();

    {
        std::ofstream out(dir / "long.txt", std::ios::binary);
        const std::string chunk(1 << 20, 'x');
        for (long i = 0; i < long_line_mb; ++i) out << chunk;
        out << "\n";
    }
    const Seconds long_relay = time_relay(dir / "long.txt");
    std::cout << fmt::format("one {} MB line: agent relay {:.2f} s; peak memory {} MiB before, {} MiB after\n",
                             long_line_mb, long_relay.count(), rss_after_lines / 1024, peak_rss_kib() / 1024);

    logger->sinks().clear();
    fs::remove_all(dir);
    return 0;
}
