/*
 * Starts a peer program with its standard input and output on pipes, exchanges lines with it and
 * ends it. The constructor spawns the child and keeps the parent's pipe ends; reading gathers raw
 * bytes in a buffer and hands them out line by line against a deadline. Errors carry the command
 * line plus what the standard error file holds so far. Once the child has been reaped, its stored
 * wait status is used and its pid is left alone.
 */
#include "support/common/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

extern char** environ;

namespace test_support {
namespace {

using Clock = std::chrono::steady_clock;

std::vector<std::string> merged_environment(const std::map<std::string, std::string>& extra) {
    std::vector<std::string> out;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string_view text(*entry);
        // Inherited entries that extra overrides are left out, so that the name does not occur
        // twice: with PATH in extra, an inherited "PATH=/bin" is dropped and only the new value is
        // added below.
        if (!extra.contains(std::string(text.substr(0, text.find('='))))) {
            out.emplace_back(text);
        }
    }
    for (const auto& [name, value] : extra) {
        out.push_back(name + "=" + value);
    }
    return out;
}

// The pointers lead into the strings, so the vector passed in must outlive them and stay
// unchanged. The null at the end marks the end of the list for the spawn call.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (auto& s : strings) {
        out.push_back(s.data());
    }
    out.push_back(nullptr);
    return out;
}

void check(int result, const std::string& what) {
    if (result != 0) {
        throw std::system_error(result, std::generic_category(), what);
    }
}

}  // namespace

ChildProcess::ChildProcess(std::vector<std::string> argv, std::map<std::string, std::string> extra_environment,
                           std::filesystem::path stderr_file)
    : argv_(std::move(argv)), stderr_file_(std::move(stderr_file)) {
    int in[2];
    int out[2];
    // Close-on-exec keeps the child from inheriting these descriptors, while the copies dup2 makes
    // for its standard streams stay open. Otherwise the child would hold the write end of its own
    // input and never see it end.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
        throw std::system_error(errno, std::generic_category(), "pipe for " + describe());
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    if (!stderr_file_.empty()) {
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderr_file_.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                         0644);
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 means a new group whose ID is the child's pid, which terminate() relies on when it
    // passes pid_ to killpg.
    posix_spawnattr_setpgroup(&attributes, 0);
    auto environment = merged_environment(extra_environment);
    auto env = pointers(environment);
    auto args = pointers(argv_);
    const int result = posix_spawnp(&pid_, args[0], &actions, &attributes, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // The child's ends are closed here, because read_line would never see the output end while
    // this process held out[1] open.
    close(in[0]);
    close(out[1]);
    stdin_fd_ = in[1];
    stdout_fd_ = out[0];
    // The destructor does not run when the constructor throws, so the remaining descriptors are
    // closed here. The result is itself the error number, which is why check() does not look at
    // errno.
    if (result != 0) {
        close(stdin_fd_);
        close(stdout_fd_);
        check(result, "Cannot start " + describe());
    }
}

ChildProcess::~ChildProcess() {
    terminate();
    close_stdin();
    if (stdout_fd_ >= 0) {
        close(stdout_fd_);
    }
}

std::string ChildProcess::describe() const {
    std::string out;
    for (const auto& arg : argv_) {
        out += (out.empty() ? "" : " ") + arg;
    }
    if (!stderr_file_.empty()) {
        std::ifstream file(stderr_file_);
        std::stringstream text;
        text << file.rdbuf();
        if (!text.str().empty()) {
            out += "\n--- standard error ---\n" + text.str();
        }
    }
    return out;
}

std::string ChildProcess::read_line(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (true) {
        // Bytes after the line break stay buffered for the next call: from "a\nb" this returns "a"
        // and keeps "b".
        if (const auto eol = buffer_.find('\n'); eol != std::string::npos) {
            std::string line = buffer_.substr(0, eol);
            buffer_.erase(0, eol + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd fd{stdout_fd_, POLLIN, 0};
        // With no time left poll is skipped, since a negative timeout would make it wait without
        // limit.
        const int ready = left.count() > 0 ? poll(&fd, 1, static_cast<int>(left.count())) : 0;
        if (ready == 0) {
            throw ReadTimeout("No output line within " + std::to_string(timeout.count()) + " ms from " + describe());
        }
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw std::system_error(errno, std::generic_category(), "poll on " + describe());
        }
        char chunk[4096];
        const ssize_t size = read(stdout_fd_, chunk, sizeof chunk);
        if (size <= 0) {
            throw std::runtime_error("Output ended before a line came from " + describe());
        }
        buffer_.append(chunk, static_cast<std::size_t>(size));
    }
}

std::string ChildProcess::read_line_starting_with(std::string_view prefix, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        std::string line = read_line(std::max(left, std::chrono::milliseconds(1)));
        if (line.starts_with(prefix)) {
            return line;
        }
    }
}

void ChildProcess::write_line(std::string_view line) {
    std::string data(line);
    data += '\n';
    for (std::size_t done = 0; done < data.size();) {
        const ssize_t size = write(stdin_fd_, data.data() + done, data.size() - done);
        if (size < 0) {
            throw std::system_error(errno, std::generic_category(), "write to " + describe());
        }
        done += static_cast<std::size_t>(size);
    }
}

void ChildProcess::close_stdin() {
    if (stdin_fd_ >= 0) {
        close(stdin_fd_);
        stdin_fd_ = -1;
    }
}

bool ChildProcess::running() {
    // waitpid returns 0 while the child runs and its pid once it has ended. That status can be
    // collected only once, so exited_ prevents a second wait.
    if (!exited_ && waitpid(pid_, &status_, WNOHANG) == pid_) {
        exited_ = true;
    }
    return !exited_;
}

int ChildProcess::terminate(std::chrono::milliseconds grace) {
    if (!running()) {
        return status_;
    }
    kill(pid_, SIGTERM);
    const auto deadline = Clock::now() + grace;
    while (running() && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (running()) {
        killpg(pid_, SIGKILL);
        // SIGKILL cannot be caught, so this wait can block without a time limit; it also reaps the
        // child, leaving no zombie.
        waitpid(pid_, &status_, 0);
        exited_ = true;
    }
    return status_;
}

}  // namespace test_support
