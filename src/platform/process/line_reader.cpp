/*
 * Hands out buffered lines first and turns to the pipe through fill only when the buffer asks for
 * more bytes, looping until there is a line, the end or a timeout.
 */
#include "platform/process/line_reader.hpp"

#include "platform/process/deadline.hpp"

namespace platform::process {

LineReader::LineReader(UniqueHandle pipe, std::size_t max_line) : pipe_(std::move(pipe)), buffer_(max_line) {}

ReadResult LineReader::read_line(std::optional<std::chrono::milliseconds> timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout.value_or(std::chrono::milliseconds(0));
    for (;;) {
        if (auto result = buffer_.next(at_end_)) return std::move(*result);
        // Stays empty when no timeout was given, which lets fill block.
        std::optional<std::chrono::milliseconds> left;
        if (timeout) left = time_left(deadline);
        const auto filled = fill(left);
        if (!filled) return {ReadResult::Status::timeout, {}};
        at_end_ = !*filled;
    }
}

}  // namespace platform::process
