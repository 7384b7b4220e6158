#include "platform/process/line_reader.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace platform::process {
namespace {

constexpr std::size_t READ_SIZE = 65536;

}  // namespace

LineReader::LineReader(UniqueHandle pipe, std::size_t max_line) : pipe_(std::move(pipe)), buffer_(max_line) {}

ReadResult LineReader::read_line(std::optional<std::chrono::milliseconds> timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout.value_or(std::chrono::milliseconds(0));
    for (;;) {
        if (auto line = buffer_.take_line()) return {ReadResult::Status::line, std::move(*line)};
        if (at_end_) {
            if (buffer_.empty()) return {ReadResult::Status::end, {}};
            return {ReadResult::Status::line, buffer_.take_rest()};
        }
        std::optional<std::chrono::milliseconds> left;
        if (timeout)
            left = std::max(std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()),
                            std::chrono::milliseconds(0));
        const auto filled = fill(left);
        if (!filled) return {ReadResult::Status::timeout, {}};
        at_end_ = !*filled;
    }
}

std::optional<bool> LineReader::fill(std::optional<std::chrono::milliseconds> timeout) {
    if (timeout) {
        pollfd entry{pipe_.get(), POLLIN, 0};
        int ready;
        while ((ready = ::poll(&entry, 1, static_cast<int>(timeout->count()))) < 0 && errno == EINTR) {
        }
        if (ready < 0) throw std::system_error(errno, std::generic_category(), "poll on a child's output");
        if (ready == 0) return std::nullopt;
    }
    const auto space = buffer_.prepare(READ_SIZE);
    ssize_t count;
    while ((count = ::read(pipe_.get(), space.data(), space.size())) < 0 && errno == EINTR) {
    }
    if (count < 0) throw std::system_error(errno, std::generic_category(), "reading a child's output");
    buffer_.commit(static_cast<std::size_t>(count));
    return count > 0;
}

}  // namespace platform::process
