#pragma once
#include <chrono>
#include <memory>
#include <optional>

#include <boost/asio/any_io_executor.hpp>

#include "platform/event_loop/awaitable.hpp"
#include "platform/process/line_buffer.hpp"
#include "platform/process/process.hpp"

namespace platform::process {

// Reads a child's output line by line on an event loop, without a thread of its own.
class AsyncLineReader {
public:
    AsyncLineReader(boost::asio::any_io_executor executor, UniqueHandle pipe, std::size_t max_line = DEFAULT_MAX_LINE);
    ~AsyncLineReader();
    AsyncLineReader(const AsyncLineReader&) = delete;
    AsyncLineReader& operator=(const AsyncLineReader&) = delete;

    // The next line, waiting at most `timeout`. A timeout loses nothing: bytes already received stay
    // buffered for the next call. `end` once the output is closed and every byte has been handed out.
    boost::asio::awaitable<ReadResult> read_line(std::chrono::steady_clock::duration timeout);
    // A line that the last read already brought, without reading: std::nullopt when the next one needs a read
    // (or the output has ended).
    std::optional<ReadResult> buffered_line();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Waits on the event loop until `process` ends and returns its exit status (see Process).
boost::asio::awaitable<ExitStatus> async_wait_exit(Process& process);

}  // namespace platform::process
