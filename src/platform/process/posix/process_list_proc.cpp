#include "platform/process/posix/process_list.hpp"

#include <charconv>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <system_error>

namespace platform::process::posix {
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

}  // namespace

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

std::optional<std::string> process_name(Pid pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    if (!std::getline(in, name)) return std::nullopt;
    return name;
}

}  // namespace platform::process::posix
