#pragma once
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

// No output line came in time.
class ReadTimeout : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A peer program started by a test: standard input and output are pipes to the test, standard error goes
// to a file (or is inherited). It runs in a process group of its own, and the destructor ends it (SIGTERM,
// then SIGKILL to the whole group after a grace period), so no peer outlives its test binary's fixture.
class ChildProcess {
public:
    ChildProcess(std::vector<std::string> argv, std::map<std::string, std::string> extra_environment = {},
                 std::filesystem::path stderr_file = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The next line of standard output without its line break. Fails on end of output, or with ReadTimeout
    // after `timeout`, naming the program and what it printed to standard error.
    std::string read_line(std::chrono::milliseconds timeout);
    // Reads lines until one starts with `prefix`, and returns it.
    std::string read_line_starting_with(std::string_view prefix, std::chrono::milliseconds timeout);
    void write_line(std::string_view line);
    void close_stdin();

    // SIGTERM, up to `grace` for it to end, then SIGKILL to its process group. Returns the wait status.
    int terminate(std::chrono::milliseconds grace = std::chrono::seconds(20));
    bool running();
    pid_t pid() const { return pid_; }

private:
    std::string describe() const;

    std::vector<std::string> argv_;
    std::filesystem::path stderr_file_;
    pid_t pid_ = -1;
    int stdin_fd_ = -1;
    int stdout_fd_ = -1;
    std::string buffer_;
    bool exited_ = false;
    int status_ = 0;
};

}  // namespace test_support
