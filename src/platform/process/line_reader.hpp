#pragma once
#include <chrono>
#include <optional>

#include "platform/process/line_buffer.hpp"
#include "platform/process/unique_handle.hpp"

namespace platform::process {

// Reads a child's output line by line on the calling thread (scripts, git).
class LineReader {
public:
    explicit LineReader(UniqueHandle pipe, std::size_t max_line = DEFAULT_MAX_LINE);

    // The next line; waits at most `timeout` when given (a timeout loses nothing: the bytes already read
    // stay for the next call). `end` once the output is closed and every byte has been handed out.
    ReadResult read_line(std::optional<std::chrono::milliseconds> timeout = std::nullopt);

private:
    // Reads once from the pipe; false at the end of the output, std::nullopt on timeout.
    std::optional<bool> fill(std::optional<std::chrono::milliseconds> timeout);

    UniqueHandle pipe_;
    LineBuffer buffer_;
    bool at_end_ = false;
};

}  // namespace platform::process
