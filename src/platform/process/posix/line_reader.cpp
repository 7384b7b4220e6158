/*
 * Fills the line buffer with one read from the pipe, after waiting in poll when a timeout is
 * given.
 */
#include "platform/process/line_reader.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace platform::process {

std::optional<bool> LineReader::fill(std::optional<std::chrono::milliseconds> timeout) {
    if (timeout) {
        pollfd entry{pipe_.get(), POLLIN, 0};
        int ready;
        while ((ready = ::poll(&entry, 1, static_cast<int>(timeout->count()))) < 0 && errno == EINTR) {
        }
        if (ready < 0) throw std::system_error(errno, std::generic_category(), "poll on a child's output");
        // Nothing has been prepared or read yet, so the buffer stays as it was.
        if (ready == 0) return std::nullopt;
    }
    const auto space = buffer_.prepare(READ_SIZE);
    ssize_t count;
    while ((count = ::read(pipe_.get(), space.data(), space.size())) < 0 && errno == EINTR) {
    }
    if (count < 0) throw std::system_error(errno, std::generic_category(), "reading a child's output");
    buffer_.commit(static_cast<std::size_t>(count));
    // A read of 0 bytes means that every write end of the pipe is closed.
    return count > 0;
}

}  // namespace platform::process
