#include "platform/process/process_tree.hpp"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>

#include "platform/process/deadline.hpp"
#include "platform/process/posix/pidfd.hpp"
#include "platform/process/process.hpp"

namespace platform::process {
namespace {

std::optional<Pid> to_pid(std::string_view text) {
    Pid value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The parent of a process from /proc/<pid>/stat; the command name may hold spaces and parentheses, so
// the fields are read after the last ')'.
std::optional<Pid> parent_of(const std::filesystem::path& stat_file) {
    std::ifstream in(stat_file);
    std::string stat;
    if (!std::getline(in, stat)) return std::nullopt;  // the process ended while we looked
    const auto close = stat.rfind(')');
    if (close == std::string::npos || close + 4 >= stat.size()) return std::nullopt;
    const auto ppid_start = stat.find(' ', close + 3);  // ") S ppid": skip the state field
    if (ppid_start == std::string::npos) return std::nullopt;
    const auto ppid_end = stat.find(' ', ppid_start + 1);
    return to_pid(std::string_view(stat).substr(ppid_start + 1, ppid_end - ppid_start - 1));
}

std::vector<std::pair<Pid, Pid>> process_parent_pairs() {
    std::vector<std::pair<Pid, Pid>> pairs;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ignored)) {
        const auto pid = to_pid(entry.path().filename().native());
        if (!pid) continue;
        if (const auto parent = parent_of(entry.path() / "stat")) pairs.emplace_back(*pid, *parent);
    }
    return pairs;
}

}  // namespace

std::vector<Pid> descendants(Pid root) { return descendants_in(process_parent_pairs(), root); }

ExitWatch::ExitWatch(const std::vector<Pid>& pids) {
    for (const Pid pid : pids) {
        UniqueHandle pidfd = posix::open_pidfd(pid);
        if (!pidfd) {
            if (errno == ESRCH) continue;
            throw ProcessError("Cannot watch process " + std::to_string(pid) + ": " + std::strerror(errno));
        }
        all_.push_back(pid);
        running_.emplace_back(pid, std::move(pidfd));
    }
}

std::size_t ExitWatch::wait_all(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!running_.empty()) {
        std::vector<pollfd> entries;
        for (const auto& [pid, pidfd] : running_) entries.push_back({pidfd.get(), POLLIN, 0});
        const int ready = ::poll(entries.data(), entries.size(), static_cast<int>(time_left(deadline).count()));
        if (ready < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "poll on process handles");
        }
        if (ready == 0) break;
        std::size_t kept = 0;
        for (std::size_t i = 0; i < running_.size(); ++i)
            if (entries[i].revents == 0) running_[kept++] = std::move(running_[i]);
        running_.resize(kept);
    }
    return running_.size();
}

}  // namespace platform::process
