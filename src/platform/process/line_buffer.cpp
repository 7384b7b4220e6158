/*
 * Cuts a stream of bytes into lines of limited length. The reader calls prepare(), writes into the
 * span, commits the bytes it received and asks next() for a line. Pending bytes lie in data_ from
 * start_ up to end_, and scanned_, counted from start_, tells how many were already searched for a
 * newline.
 */
#include "platform/process/line_buffer.hpp"

#include <algorithm>
#include <cstring>

namespace platform::process {
namespace {

// `cut` moved back to the start of a UTF-8 sequence that would otherwise be split at it.
std::size_t utf8_boundary(const char* bytes, std::size_t cut) {
    // With E2 82 before the cut and AC after it, the second step back finds E2, whose length 3
    // exceeds 2, so the cut moves back by 2.
    for (std::size_t back = 1; back <= 3 && back < cut; ++back) {
        const auto byte = static_cast<unsigned char>(bytes[cut - back]);
        if ((byte & 0xC0) == 0x80) continue;  // continuation byte: keep looking for the lead byte
        const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        return length > back ? cut - back : cut;
    }
    return cut;
}

}  // namespace

// At least 4, so that moving a cut back by up to 3 bytes still leaves a piece to return.
LineBuffer::LineBuffer(std::size_t max_line) : max_line_(std::max<std::size_t>(max_line, 4)) {}

std::span<char> LineBuffer::prepare(std::size_t size) {
    // Moves the pending bytes only once half the storage is used up, to limit copying. scanned_ is
    // relative to start_ and stays correct.
    if (start_ > 0 && start_ >= data_.size() / 2) {
        std::memmove(data_.data(), data_.data() + start_, end_ - start_);
        end_ -= start_;
        start_ = 0;
    }
    // Resizing may move the storage, so a span from an earlier call must no longer be used.
    if (data_.size() < end_ + size) data_.resize(end_ + size);
    return {data_.data() + end_, size};
}

void LineBuffer::commit(std::size_t size) { end_ += size; }

std::optional<ReadResult> LineBuffer::take_line() {
    const std::size_t available = end_ - start_;
    const std::size_t limit = std::min(available, max_line_);
    const char* begin = data_.data() + start_;
    if (scanned_ < limit) {
        if (const void* feed = std::memchr(begin + scanned_, '\n', limit - scanned_))
            return ReadResult{ReadResult::Status::line, take(static_cast<const char*>(feed) - begin + 1)};
        scanned_ = limit;
    }
    // With a limit of 4, "abcde" gives "abcd", marked by the true, and "e" stays.
    if (available >= max_line_)
        return ReadResult{ReadResult::Status::line, take(utf8_boundary(begin, max_line_)), true};
    return std::nullopt;
}

std::optional<ReadResult> LineBuffer::next(bool at_end) {
    if (auto line = take_line()) return line;
    if (!at_end) return std::nullopt;
    if (empty()) return ReadResult{ReadResult::Status::end, {}};
    return ReadResult{ReadResult::Status::line, take_rest()};
}

std::string LineBuffer::take_rest() { return take(end_ - start_); }

std::string LineBuffer::take(std::size_t size) {
    std::string line(data_.data() + start_, size);
    start_ += size;
    scanned_ = 0;
    if (start_ == end_) start_ = end_ = 0;
    return line;
}

}  // namespace platform::process
