/*
 * Waits for a child's output and for its exit as coroutines on an event loop. AsyncLineReader
 * alternates between its LineBuffer and the pipe: it hands out a buffered line when there is one
 * and otherwise reads more within the time left. async_wait_exit polls the process first, then
 * waits on a duplicate of its exit handle; on POSIX systems without such a handle it polls at
 * growing intervals. The pipe reads and the pidfd waits are bounded by CancelOnTimeout, which
 * cancels the pending operation.
 */
#include "platform/process/async_process.hpp"

#include <cerrno>
#include <string>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#ifdef _WIN32
#include <windows.h>

#include <boost/asio/windows/object_handle.hpp>
#include <boost/asio/windows/stream_handle.hpp>
#else
#include <unistd.h>

#include <boost/asio/posix/stream_descriptor.hpp>

#include "platform/process/posix/exit_poll.hpp"
#endif

#include "platform/event_loop/co_spawn.hpp"
#include "platform/process/cancel_on_timeout.hpp"

namespace platform::process {
namespace asio = boost::asio;
namespace {

#ifdef _WIN32
using Stream = asio::windows::stream_handle;  // the pipe's read end is opened for overlapped I/O
#else
using Stream = asio::posix::stream_descriptor;
#endif

bool is_end_of_output(const boost::system::error_code& ec) {
    return ec == asio::error::eof || ec == asio::error::broken_pipe;  // Windows reports a closed pipe so
}

}  // namespace

// What must outlive a single read_line call. The stream takes over the released pipe handle and
// closes it when destroyed; at_end is never cleared once set.
struct AsyncLineReader::State {
    State(asio::any_io_executor executor, UniqueHandle pipe, std::size_t max_line)
        : stream(executor, pipe.release()), timer(executor), buffer(max_line) {}
    Stream stream;
    asio::steady_timer timer;
    LineBuffer buffer;
    bool at_end = false;
};

AsyncLineReader::AsyncLineReader(asio::any_io_executor executor, UniqueHandle pipe, std::size_t max_line)
    : state_(std::make_unique<State>(std::move(executor), std::move(pipe), max_line)) {}

AsyncLineReader::~AsyncLineReader() = default;

// Calls must not overlap: they share one stream, timer and buffer, and setting the timer for a
// second call would drop the first one's timeout.
asio::awaitable<ReadResult> AsyncLineReader::read_line(std::chrono::steady_clock::duration timeout) {
    State& s = *state_;
    // Fixed once, so that a line arriving in many small pieces does not restart the timeout with
    // each piece.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // The buffer is asked before the clock, so a line already received is returned even with a
        // timeout of zero.
        if (auto result = s.buffer.next(s.at_end)) co_return std::move(*result);
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) co_return ReadResult{ReadResult::Status::timeout, {}};

        const auto space = s.buffer.prepare(READ_SIZE);
        boost::system::error_code ec;
        std::size_t count = 0;
        {
            // The inner block ends the guard as soon as the read completes, so its timer cannot
            // cancel the next read.
            CancelOnTimeout<Stream> guard(s.stream, s.timer, left);
            count = co_await s.stream.async_read_some(asio::buffer(space.data(), space.size()),
                                                      asio::redirect_error(asio::use_awaitable, ec));
        }
        s.buffer.commit(count);
        // Neither an end nor a cancelled read returns from here; the loop goes round again. After
        // an end, next() first yields an unfinished last line and then the end. After a timeout,
        // the buffer is tried once more before the clock check reports it.
        if (is_end_of_output(ec)) s.at_end = true;
        else if (ec && ec != asio::error::operation_aborted)
            throw boost::system::system_error(ec, "reading a child's output");
    }
}

std::optional<ReadResult> AsyncLineReader::buffered_line() {
    // next() removes nothing from the buffer when it reports an end, so that result can be dropped
    // here and produced again later.
    auto result = state_->buffer.next(state_->at_end);
    if (result && result->status == ReadResult::Status::line) return result;
    return std::nullopt;  // an end stays for read_line to report
}

#ifdef _WIN32
asio::awaitable<ExitStatus> async_wait_exit(Process& process) {
    if (auto status = process.poll()) co_return *status;
    // object_handle closes the handle it is given, so it gets a duplicate and the Process keeps
    // its own.
    HANDLE duplicate = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), process.exit_handle(), GetCurrentProcess(), &duplicate, SYNCHRONIZE,
                         FALSE, 0))
        throw boost::system::system_error(static_cast<int>(GetLastError()), boost::system::system_category(),
                                          "watching process " + std::to_string(process.pid()));
    asio::windows::object_handle handle(co_await asio::this_coro::executor, duplicate);
    co_await handle.async_wait(asio::use_awaitable);
    co_return process.wait();
}
#else
// A pidfd that became readable before the wait was queued gives no new edge: look again this often.
constexpr auto EXIT_RECHECK = std::chrono::seconds(1);

// Where the system has no pidfds, by looking again at growing intervals.
asio::awaitable<ExitStatus> poll_exit(Process& process) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    posix::PollInterval interval;
    while (!process.poll()) {
        timer.expires_after(interval.next());
        co_await timer.async_wait(asio::use_awaitable);
    }
    co_return *process.exit_status();
}

asio::awaitable<ExitStatus> async_wait_exit(Process& process) {
    if (process.exit_handle() == INVALID_NATIVE_HANDLE) co_return co_await poll_exit(process);
    const auto executor = co_await asio::this_coro::executor;
    // poll() alone decides whether the process has ended. The outcome of the wait in ec is not
    // examined, since readiness, the recheck timeout and an error all lead back to this test.
    while (!process.poll()) {
        // The descriptor object closes what it owns at the end of each pass, hence a new duplicate
        // every time.
        UniqueHandle handle(::dup(process.exit_handle()));
        if (!handle)
            throw boost::system::system_error(errno, boost::system::generic_category(),
                                              "watching process " + std::to_string(process.pid()));
        asio::posix::stream_descriptor pidfd(executor, handle.release());
        asio::steady_timer timer(executor);
        boost::system::error_code ec;
        // Declared after pidfd and timer so that it is destroyed before them, while both can still
        // be used.
        CancelOnTimeout<asio::posix::stream_descriptor> guard(pidfd, timer, EXIT_RECHECK);
        co_await pidfd.async_wait(asio::posix::descriptor_base::wait_read,
                                  asio::redirect_error(asio::use_awaitable, ec));
    }
    co_return *process.exit_status();
}
#endif

}  // namespace platform::process
