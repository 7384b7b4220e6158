/*
 * Answers questions about running processes by running ps as a child and parsing what it prints.
 * Both queries go through one helper that collects the lines and the exit status; they differ in
 * how they treat failure: the full listing throws, the name lookup returns nothing.
 */
#include "platform/process/posix/process_list.hpp"

#include <sstream>

#include "platform/process/line_reader.hpp"
#include "platform/process/process.hpp"

namespace platform::process::posix {
namespace {

struct PsOutput {
    std::vector<std::string> lines;
    ExitStatus status;
};

// ps as POSIX specifies it: "-o field=" prints the field without a heading.
PsOutput run_ps(std::vector<std::string> args) {
    args.insert(args.begin(), "ps");
    Process ps = Process::spawn({.args = args});
    LineReader reader(ps.take_output());
    PsOutput output;
    // The output is drained before wait(): ps would block on a full pipe and never exit if it were
    // waited for first.
    for (auto read = reader.read_line(); read.status == ReadResult::Status::line; read = reader.read_line())
        output.lines.push_back(std::move(read.text));
    output.status = ps.wait();
    return output;
}

}  // namespace

std::vector<std::pair<Pid, Pid>> process_parent_pairs() {
    const PsOutput ps = run_ps({"-A", "-o", "pid=", "-o", "ppid="});
    if (ps.status != 0) throw ProcessError("Cannot list processes: ps exited with status " + std::to_string(ps.status));
    std::vector<std::pair<Pid, Pid>> pairs;
    for (const auto& line : ps.lines) {
        std::istringstream fields(line);
        Pid pid = 0;
        Pid parent = 0;
        // The child's standard error shares the pipe, so a line that does not start with two
        // numbers is skipped.
        if (fields >> pid >> parent) pairs.emplace_back(pid, parent);
    }
    return pairs;
}

std::optional<std::string> process_name(Pid pid) {
    const PsOutput ps = run_ps({"-o", "comm=", "-p", std::to_string(pid)});
    if (ps.status != 0 || ps.lines.empty()) return std::nullopt;
    std::string name = ps.lines.front();
    while (!name.empty() && (name.back() == '\n' || name.back() == ' ')) name.pop_back();
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, which keeps the whole name;
    // "/usr/bin/ps" becomes "ps".
    return name.substr(name.rfind('/') + 1);  // some systems print the whole path
}

}  // namespace platform::process::posix
