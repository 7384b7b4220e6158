// Stand-in for the test engine. The runner passes its own options first; this program ignores them and
// acts on its own options, which tests append as extra engine arguments:
//   --record FILE     append "start <pid>" at start, one "<role> <pid>" line per process it starts
//                     (child, grandchild, detached, holder) and "ready <pid>" once all are running
//   --print FILE      copy FILE's bytes to standard output unchanged
//   --children N      start N children that each start one grandchild; all sleep until killed
//   --detached SECS   start a child in a process group of its own that sleeps SECS seconds
//   --hold-pipe SECS  start a child that keeps standard output open for SECS seconds
//   --ignore-term     this process and every process it starts ignore SIGTERM
//   --descendants-ignore-term   only the processes it starts ignore SIGTERM
//   --sleep SECS      sleep before exiting (-1: until killed)
//   --exit CODE       exit status (default 0)
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

struct Options {
    std::string record;
    std::string print;
    int children = 0;
    int detached = 0;
    int hold_pipe = 0;
    bool ignore_term = false;
    bool descendants_ignore_term = false;
    int sleep = 0;
    int exit_code = 0;
};

Options parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : "";
        if (arg == "--record") options.record = value, ++i;
        else if (arg == "--print") options.print = value, ++i;
        else if (arg == "--children") options.children = std::atoi(value), ++i;
        else if (arg == "--detached") options.detached = std::atoi(value), ++i;
        else if (arg == "--hold-pipe") options.hold_pipe = std::atoi(value), ++i;
        else if (arg == "--sleep") options.sleep = std::atoi(value), ++i;
        else if (arg == "--exit") options.exit_code = std::atoi(value), ++i;
        else if (arg == "--ignore-term") options.ignore_term = true;
        else if (arg == "--descendants-ignore-term") options.descendants_ignore_term = true;
    }
    return options;
}

void record(const Options& options, const std::string& role, pid_t pid) {
    if (options.record.empty()) return;
    const std::string line = role + " " + std::to_string(pid) + "\n";
    const int fd = ::open(options.record.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    [[maybe_unused]] auto written = ::write(fd, line.data(), line.size());
    ::close(fd);
}

void sleep_for(int seconds) {
    if (seconds < 0) {
        for (;;) ::pause();
    }
    ::sleep(static_cast<unsigned>(seconds));
}

void detach_output() {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    ::close(null);
}

bool descendants_ignore_term = false;

// Starts a process that runs `body` and then exits; the parent learns of it only through its pid.
template <typename Body>
pid_t start(Body body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (descendants_ignore_term) ::signal(SIGTERM, SIG_IGN);
        body();
        std::_Exit(0);
    }
    return pid;
}

void copy_to_stdout(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<char> chunk(1 << 16);
    while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || in.gcount() > 0)
        std::fwrite(chunk.data(), 1, static_cast<std::size_t>(in.gcount()), stdout);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = parse(argc, argv);
    if (options.ignore_term) ::signal(SIGTERM, SIG_IGN);
    descendants_ignore_term = options.descendants_ignore_term;
    record(options, "start", ::getpid());

    for (int i = 0; i < options.children; ++i) {
        // The child reports its grandchild before itself, so "ready" follows every pid of the tree.
        int ready[2];
        if (::pipe(ready) != 0) return 99;
        const pid_t child = start([&] {
            detach_output();
            ::close(ready[0]);
            const pid_t grandchild = start([&] {
                ::close(ready[1]);
                sleep_for(-1);
            });
            record(options, "grandchild", grandchild);
            record(options, "child", ::getpid());
            ::close(ready[1]);
            sleep_for(-1);
        });
        ::close(ready[1]);
        char byte;
        while (::read(ready[0], &byte, 1) > 0) {
        }
        ::close(ready[0]);
        (void)child;
    }
    if (options.detached > 0) {
        const pid_t detached = start([&] {
            detach_output();
            ::setpgid(0, 0);
            sleep_for(options.detached);
        });
        ::setpgid(detached, detached);  // also from here, so the move is done before "ready"
        record(options, "detached", detached);
    }
    if (options.hold_pipe > 0) record(options, "holder", start([&] { sleep_for(options.hold_pipe); }));
    record(options, "ready", ::getpid());

    if (!options.print.empty()) copy_to_stdout(options.print);
    sleep_for(options.sleep);
    std::fflush(stdout);
    return options.exit_code;
}
