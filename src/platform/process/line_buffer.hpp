#pragma once
#include <cstddef>
#include <optional>
#include <span>
#include <string>

namespace platform::process {

// The longest piece of output handed out as one line; longer lines arrive as several pieces.
inline constexpr std::size_t DEFAULT_MAX_LINE = 65536;
// How much a reader asks the pipe for at once.
inline constexpr std::size_t READ_SIZE = 65536;

// Outcome of one line read from a child's output.
struct ReadResult {
    enum class Status { line, timeout, end };
    Status status = Status::end;
    // For `line`: the bytes up to and including the line feed. A last line without one, and the pieces
    // of an over-long line, come without it.
    std::string text;
    // A piece of a line longer than the reader's limit.
    bool split = false;
};

// Cuts a byte stream into lines of at most `max_line` bytes. An over-long line is cut before a UTF-8
// sequence rather than through it, so that each piece decodes on its own. Memory stays bounded by
// `max_line` plus one read.
class LineBuffer {
public:
    explicit LineBuffer(std::size_t max_line = DEFAULT_MAX_LINE);

    // Room for the next read; `commit` then takes the number of bytes actually read.
    std::span<char> prepare(std::size_t size);
    void commit(std::size_t size);

    // The next line or over-long piece, if the buffered bytes hold one.
    std::optional<ReadResult> take_line();
    // Whatever remains (the last line without its line feed), leaving the buffer empty.
    std::string take_rest();

    bool empty() const { return start_ == end_; }

    // What a reader hands out next without reading more: a buffered line, or once the output has ended
    // (`at_end`) the last bytes and then `end`. std::nullopt when more bytes are needed.
    std::optional<ReadResult> next(bool at_end);

private:
    std::string take(std::size_t size);

    std::size_t max_line_;
    std::string data_;
    std::size_t start_ = 0;    // first unread byte
    std::size_t end_ = 0;      // end of received bytes
    std::size_t scanned_ = 0;  // bytes from start_ already known to hold no line feed
};

}  // namespace platform::process
