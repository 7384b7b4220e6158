/*
 * Reads the next piece of a child's output into the buffer with one overlapped read. The result is
 * true after a read, false once the pipe has ended, and std::nullopt when the timeout passed
 * without data.
 */
#include "platform/process/line_reader.hpp"

#include <windows.h>

#include <system_error>

namespace platform::process {

// The pipe is opened for overlapped I/O: a read that outlives the timeout is cancelled, and whatever it
// had already received is kept.
std::optional<bool> LineReader::fill(std::optional<std::chrono::milliseconds> timeout) {
    const auto space = buffer_.prepare(READ_SIZE);
    OVERLAPPED overlapped{};
    // Manual-reset, as GetOverlappedResult expects of the event it waits on.
    UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event) throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), "CreateEvent");
    overlapped.hEvent = event.get();
    DWORD count = 0;
    if (!ReadFile(pipe_.get(), space.data(), static_cast<DWORD>(space.size()), nullptr, &overlapped)) {
        const DWORD error = GetLastError();
        // A broken pipe is the normal end of output: the last write end has been closed.
        if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) return false;
        if (error != ERROR_IO_PENDING)
            throw std::system_error(static_cast<int>(error), std::system_category(), "reading a child's output");
        const DWORD wait = timeout ? static_cast<DWORD>(timeout->count()) : INFINITE;
        if (WaitForSingleObject(event.get(), wait) == WAIT_TIMEOUT) CancelIoEx(pipe_.get(), &overlapped);
    }
    // Waits even after a cancel, because the system may use the buffer and the local OVERLAPPED
    // until the read has finished. A read that completed just before the cancel succeeds here, and
    // its bytes are committed.
    if (!GetOverlappedResult(pipe_.get(), &overlapped, &count, TRUE)) {
        const DWORD error = GetLastError();
        if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) return false;
        if (error == ERROR_OPERATION_ABORTED) return std::nullopt;
        throw std::system_error(static_cast<int>(error), std::system_category(), "reading a child's output");
    }
    buffer_.commit(count);
    if (count == 0 && timeout) return std::nullopt;
    return true;
}

}  // namespace platform::process
