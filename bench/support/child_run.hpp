#pragma once
// Runs a program as a child process to its end and measures it: wall time, CPU time and peak resident memory,
// which are then the child's own.
#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace zat_bench {

struct Run {
    double seconds;
    long peak_rss_kb;
    double cpu_seconds;  // user and system time of the process
};

inline double seconds_of(const timeval& time) { return static_cast<double>(time.tv_sec) + time.tv_usec / 1e6; }

// A child starts out with this process's peak resident memory as its own (the kernel carries the peak of the
// memory it replaces at exec over, and a spawned child replaces this process's): the peak is brought down to
// what this process holds now, its freed memory given back first, so that the child's figure is its own.
inline void lower_own_peak_rss() {
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
}

// Where the child's standard input comes from and its output goes; empty: this process's own.
struct Streams {
    std::string input;
    std::string output;
};

// std::runtime_error when the program cannot start or does not exit with 0. The CPU time includes that of the
// processes it waited for (xargs' children, say).
inline Run run_program(std::vector<std::string> args, const Streams& streams = {}) {
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!streams.input.empty()) posix_spawn_file_actions_addopen(&actions, 0, streams.input.c_str(), O_RDONLY, 0);
    if (!streams.output.empty()) {
        posix_spawn_file_actions_addopen(&actions, 1, streams.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    lower_own_peak_rss();
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) throw std::runtime_error("cannot start " + args[0] + ": " + std::strerror(error));
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(args[0] + " failed");
    return {seconds, usage.ru_maxrss, seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime)};
}

}  // namespace zat_bench
