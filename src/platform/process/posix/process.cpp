/*
 * Starts a child with posix_spawnp, its stdout and stderr joined in one pipe, and owns it until
 * its exit status has been collected. spawn returns a Process holding the pid, the pipe's read end
 * and, where the system has them, a pidfd. poll, wait and wait_for collect the status with waitpid
 * and keep it in status_, since a child can be reaped only once. A Process destroyed or assigned
 * over before that kills its child and waits for it, so that it does not stay a zombie.
 */
#include "platform/process/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/process/deadline.hpp"
#include "platform/process/posix/exit_poll.hpp"
#include "platform/process/posix/pidfd.hpp"

extern char** environ;

namespace platform::process {
namespace {

std::string error_text(int error) { return std::strerror(error); }

// RAII for the spawn attribute objects, which must be destroyed on every path.
struct SpawnAttributes {
    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;
    SpawnAttributes() {
        posix_spawnattr_init(&attr);
        posix_spawn_file_actions_init(&actions);
    }
    ~SpawnAttributes() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
};

std::vector<std::string> environment_entries(const Environment& env) {
    std::vector<std::string> entries;
    entries.reserve(env.size());
    for (const auto& [name, value] : env) entries.push_back(name + "=" + value);
    return entries;
}

// The pointers lead into `texts`, which must stay alive and unchanged while they are used; the
// closing null is the end mark that argv and envp need.
std::vector<char*> pointers_to(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    pointers.reserve(texts.size() + 1);
    for (auto& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// An exit code comes back as it is and a fatal signal as its negative number: exit 3 gives 3,
// SIGKILL gives -9.
int decode_status(int raw) {
    if (WIFEXITED(raw)) return WEXITSTATUS(raw);
    if (WIFSIGNALED(raw)) return -WTERMSIG(raw);
    return raw;
}

void configure(SpawnAttributes& spawn, const SpawnOptions& options, int output_fd) {
    // The agent may block or ignore signals (SIGPIPE in particular); children start with the defaults.
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    // A new session makes the child the leader of its own process group, so its pid is also the
    // group ID that kill_and_reap signals.
    if (options.new_session) flags |= POSIX_SPAWN_SETSID;
    posix_spawnattr_setsigmask(&spawn.attr, &none);
    posix_spawnattr_setsigdefault(&spawn.attr, &all);
    posix_spawnattr_setflags(&spawn.attr, flags);

    // dup2 leaves close-on-exec off on the copies, so the child keeps these two, while the
    // original pipe ends close when its program starts.
    posix_spawn_file_actions_adddup2(&spawn.actions, output_fd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&spawn.actions, output_fd, STDERR_FILENO);
    if (options.working_folder) posix_spawn_file_actions_addchdir_np(&spawn.actions, options.working_folder->c_str());
}

#if defined(__linux__) && !defined(ZAT_PORTABLE_POSIX)
// pipe2 sets close-on-exec with the pipe itself.
bool make_pipe(int fds[2]) { return ::pipe2(fds, O_CLOEXEC) == 0; }
#else
// Between pipe and fcntl another spawn could hand the new descriptors to its child; spawns hold
// spawn_lock() over both, which closes that gap for every child this program starts.
bool make_pipe(int fds[2]) {
    if (::pipe(fds) != 0) return false;
    if (::fcntl(fds[0], F_SETFD, FD_CLOEXEC) == 0 && ::fcntl(fds[1], F_SETFD, FD_CLOEXEC) == 0) return true;
    // close may overwrite errno, which spawn still needs for its message.
    const int error = errno;
    ::close(fds[0]);
    ::close(fds[1]);
    errno = error;
    return false;
}
#endif

std::mutex& spawn_lock() {
    static std::mutex lock;
    return lock;
}

}  // namespace

Process Process::spawn(const SpawnOptions& options) {
    if (options.args.empty()) throw ProcessError("Cannot start a process without a program");
    const std::string& program = options.args.front();

    std::lock_guard lock(spawn_lock());
    int fds[2];
    if (!make_pipe(fds))
        throw ProcessError("Cannot start " + program + ": no pipe for its output: " + error_text(errno));
    UniqueHandle read_end(fds[0]);
    // Closed in this process when spawn returns; if it stayed open, a reader would never see the
    // end of the output.
    UniqueHandle write_end(fds[1]);

    SpawnAttributes spawn;
    configure(spawn, options, write_end.get());

    std::vector<std::string> args = options.args;
    std::vector<char*> argv = pointers_to(args);
    std::vector<std::string> env_entries;
    std::vector<char*> envp;
    // Without options.env the child inherits environ; with an empty one it gets no variables at
    // all, as envp then holds only the null.
    if (options.env) {
        env_entries = environment_entries(*options.env);
        envp = pointers_to(env_entries);
    }

    Process process;
    const int error = ::posix_spawnp(&process.pid_, program.c_str(), &spawn.actions, &spawn.attr, argv.data(),
                                     options.env ? envp.data() : environ);
    if (error != 0) {
        // The pid is unspecified after a failed spawn; 0 keeps the destructor from signalling some
        // other process.
        process.pid_ = 0;
        std::string where = options.working_folder ? " in " + options.working_folder->string() : "";
        throw ProcessError("Cannot start " + program + where + ": " + error_text(error));
    }
    process.leads_group_ = options.new_session;
    process.output_ = std::move(read_end);
    // The child already runs at this point: if the check below throws, the destructor of `process`
    // kills and reaps it.
    process.exit_handle_ = posix::open_pidfd(process.pid_);
    // Without pidfds the exit is noticed by looking again (see wait_for).
    if (!process.exit_handle_ && !posix::pidfds_unavailable(errno))
        throw ProcessError("Cannot watch " + program + " (pid " + std::to_string(process.pid_) +
                           "): pidfd_open: " + error_text(errno));
    return process;
}

// Taking the pid leaves `other` with 0, which turns its kill_and_reap into a no-op, so that a
// single object answers for the child.
Process::Process(Process&& other) noexcept
    : pid_(std::exchange(other.pid_, 0)),
      leads_group_(other.leads_group_),
      exit_handle_(std::move(other.exit_handle_)),
      output_(std::move(other.output_)),
      status_(other.status_) {}

Process& Process::operator=(Process&& other) noexcept {
    if (this != &other) {
        // The child held so far must be dealt with before its pid is overwritten, or nothing here
        // could reap it any more.
        kill_and_reap();
        pid_ = std::exchange(other.pid_, 0);
        leads_group_ = other.leads_group_;
        exit_handle_ = std::move(other.exit_handle_);
        output_ = std::move(other.output_);
        status_ = other.status_;
    }
    return *this;
}

Process::~Process() { kill_and_reap(); }

void Process::kill_and_reap() noexcept {
    // Once the child is reaped its pid may belong to an unrelated process, so it must not be
    // signalled again.
    if (pid_ <= 0 || status_) return;
    if (leads_group_) ::killpg(pid_, SIGKILL);
    else ::kill(pid_, SIGKILL);
    int raw = 0;
    while (::waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
    }
    status_ = decode_status(raw);
}

std::optional<ExitStatus> Process::poll() {
    if (status_ || pid_ <= 0) return status_;
    int raw = 0;
    for (;;) {
        const pid_t result = ::waitpid(pid_, &raw, WNOHANG);
        if (result == 0) return std::nullopt;
        if (result == pid_) return status_ = decode_status(raw);
        if (errno != EINTR)
            throw ProcessError("Cannot wait for process " + std::to_string(pid_) + ": " + error_text(errno));
    }
}

ExitStatus Process::wait() {
    if (pid_ > 0 && !status_) {
        if (!exit_handle_) {
            int raw = 0;
            pid_t result;
            while ((result = ::waitpid(pid_, &raw, 0)) < 0 && errno == EINTR) {
            }
            if (result == pid_) return *(status_ = decode_status(raw));
            throw ProcessError("Cannot wait for process " + std::to_string(pid_) + ": " + error_text(errno));
        }
        // The pidfd only announces the end; the poll below does the reaping.
        posix::wait_pidfd(exit_handle_.get(), -1);
    }
    if (auto status = poll()) return *status;
    throw ProcessError("Process " + std::to_string(pid_) + " reported its end but could not be reaped");
}

std::optional<ExitStatus> Process::wait_for(std::chrono::milliseconds timeout) {
    if (status_ || pid_ <= 0) return status_;
    if (exit_handle_) {
        if (!posix::wait_pidfd(exit_handle_.get(), static_cast<int>(timeout.count()))) return std::nullopt;
        return poll();
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    posix::PollInterval interval;
    for (;;) {
        // Looking before checking the time gives even a zero timeout one look. With 10 ms the
        // sleeps are about 1, 2, 4 and then the remaining 3 ms.
        if (auto status = poll()) return status;
        const auto left = time_left(deadline);
        if (left.count() <= 0) return std::nullopt;
        std::this_thread::sleep_for(std::min(left, interval.next()));
    }
}

}  // namespace platform::process
