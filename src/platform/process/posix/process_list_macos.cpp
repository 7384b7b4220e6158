/*
 * Lists processes and their names through libproc. The pids are fetched in one call and each
 * parent is then asked for separately, so a process that vanishes in between is left out.
 */
#include "platform/process/posix/process_list.hpp"

#include <libproc.h>
#include <sys/proc_info.h>

#include <cerrno>
#include <cstring>

#include "platform/process/process.hpp"

namespace platform::process::posix {

std::vector<std::pair<Pid, Pid>> process_parent_pairs() {
    // The list may grow between sizing and reading: leave room.
    const int count = proc_listallpids(nullptr, 0);
    if (count <= 0) throw ProcessError(std::string("Cannot list processes: ") + std::strerror(errno));
    // With 400 processes counted, the buffer has room for 464.
    std::vector<pid_t> pids(static_cast<std::size_t>(count) + 64);
    const int listed = proc_listallpids(pids.data(), static_cast<int>(pids.size() * sizeof(pid_t)));
    if (listed <= 0) throw ProcessError(std::string("Cannot list processes: ") + std::strerror(errno));
    std::vector<std::pair<Pid, Pid>> pairs;
    for (int i = 0; i < listed; ++i) {
        proc_bsdshortinfo info{};
        // proc_pidinfo returns the number of bytes it filled in, so anything but the full size
        // means there is no usable record.
        if (proc_pidinfo(pids[i], PROC_PIDT_SHORTBSDINFO, 0, &info, sizeof info) == sizeof info)
            pairs.emplace_back(pids[i], static_cast<Pid>(info.pbsi_ppid));  // gone meanwhile otherwise
    }
    return pairs;
}

std::optional<std::string> process_name(Pid pid) {
    // Room for twice MAXCOMLEN characters and the terminating zero.
    char name[2 * MAXCOMLEN + 1] = {};
    if (proc_name(pid, name, sizeof name) <= 0) return std::nullopt;
    return std::string(name);
}

}  // namespace platform::process::posix
