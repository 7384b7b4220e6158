/*
 * Reads the parent links of the running processes from one system snapshot, and watches a given
 * set of processes until they exit. The snapshot becomes ID pairs that descendants_in searches
 * from a root; an ExitWatch opens a handle per process up front, and wait_all then waits on those
 * handles, not on IDs.
 */
#include "platform/process/process_tree.hpp"

#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>

#include "platform/process/deadline.hpp"
#include "platform/process/process.hpp"
#include "platform/system/windows/text.hpp"

namespace platform::process {
namespace {

std::vector<std::pair<Pid, Pid>> process_parent_pairs() {
    UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (snapshot.get() == INVALID_HANDLE_VALUE) {
        snapshot.release();
        throw ProcessError("Cannot list processes: " + system::windows::error_text(GetLastError()));
    }
    std::vector<std::pair<Pid, Pid>> pairs;
    PROCESSENTRY32W entry{};
    // Process32FirstW fails unless dwSize holds the size of the structure.
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry))
        pairs.emplace_back(entry.th32ProcessID, entry.th32ParentProcessID);
    return pairs;
}

}  // namespace

// A parent ID may name a process that has ended and whose ID was reused, so a "descendant" could be
// older than its supposed parent; the snapshot is what the system offers.
std::vector<Pid> descendants(Pid root) { return descendants_in(process_parent_pairs(), root); }

ExitWatch::ExitWatch(const std::vector<Pid>& pids) {
    for (const Pid pid : pids) {
        HANDLE handle = OpenProcess(SYNCHRONIZE, FALSE, pid);
        if (handle == nullptr) {
            // A process that has already ended is left out of both lists; other failures throw.
            if (GetLastError() == ERROR_INVALID_PARAMETER) continue;  // no such process
            throw ProcessError("Cannot watch process " + std::to_string(pid) + ": " +
                               system::windows::error_text(GetLastError()));
        }
        all_.push_back(pid);
        running_.emplace_back(pid, UniqueHandle(handle));
    }
}

std::size_t ExitWatch::wait_all(std::chrono::milliseconds timeout) {
    // One deadline covers the whole list: with 500 ms, a first exit after 300 ms leaves about 200
    // ms for the rest.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::size_t kept = 0;
    for (auto& entry : running_) {
        if (WaitForSingleObject(entry.second.get(), static_cast<DWORD>(time_left(deadline).count())) == WAIT_TIMEOUT)
            running_[kept++] = std::move(entry);
    }
    running_.resize(kept);
    return running_.size();
}

}  // namespace platform::process
