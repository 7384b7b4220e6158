/*
 * Reads a child's output line by line and waits for its exit as Asio coroutines, so that no thread
 * blocks meanwhile. Both pair a descriptor operation with a timer through CancelOnTimeout: when
 * time runs out the operation is cancelled, its error arrives in a variable instead of an
 * exception, and the surrounding loop decides what follows. The reader then reports a timeout,
 * while the exit wait polls the process again.
 */
#include "platform/process/async_process.hpp"

#include <unistd.h>

#include <cerrno>
#include <string>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace platform::process {
namespace asio = boost::asio;
namespace {

constexpr std::size_t READ_SIZE = 65536;
// A pidfd that became readable before the wait was queued gives no new edge: look again this often.
constexpr auto EXIT_RECHECK = std::chrono::seconds(1);

// Cancels the descriptor's pending operation when `timeout` passes before the guard is destroyed. The
// timer's handler touches the descriptor only while the guard (and so the awaited operation) lives.
class CancelOnTimeout {
public:
    // The time counts from here, so the guard belongs right before the operation it limits; the
    // timer has to outlive it.
    CancelOnTimeout(asio::posix::stream_descriptor& descriptor, asio::steady_timer& timer,
                    std::chrono::steady_clock::duration timeout)
        : timer_(timer), token_(std::make_shared<char>()) {
        timer_.expires_after(timeout);
        // A handler already queued when the timer is cancelled still runs without an error; the
        // weak token has expired by then, so it leaves a later operation alone.
        timer_.async_wait([&descriptor, alive = std::weak_ptr<char>(token_)](boost::system::error_code ec) {
            if (!ec && alive.lock()) descriptor.cancel();
        });
    }
    ~CancelOnTimeout() { timer_.cancel(); }
    CancelOnTimeout(const CancelOnTimeout&) = delete;
    CancelOnTimeout& operator=(const CancelOnTimeout&) = delete;

private:
    asio::steady_timer& timer_;
    std::shared_ptr<char> token_;
};

}  // namespace

struct AsyncLineReader::State {
    State(asio::any_io_executor executor, UniqueHandle pipe, std::size_t max_line)
        : descriptor(executor, pipe.release()), timer(executor), buffer(max_line) {}
    asio::posix::stream_descriptor descriptor;
    asio::steady_timer timer;
    LineBuffer buffer;
    bool at_end = false;
};

AsyncLineReader::AsyncLineReader(asio::any_io_executor executor, UniqueHandle pipe, std::size_t max_line)
    : state_(std::make_unique<State>(std::move(executor), std::move(pipe), max_line)) {}

AsyncLineReader::~AsyncLineReader() = default;

asio::awaitable<ReadResult> AsyncLineReader::read_line(std::chrono::steady_clock::duration timeout) {
    State& s = *state_;
    // Fixed once for the whole call, so that a child trickling out bytes without a line feed
    // cannot prolong the wait.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (auto line = s.buffer.take_line()) co_return ReadResult{ReadResult::Status::line, std::move(*line)};
        // An unfinished last line is handed out first; the call after it finds the buffer empty
        // and gets `end`.
        if (s.at_end) {
            if (s.buffer.empty()) co_return ReadResult{ReadResult::Status::end, {}};
            co_return ReadResult{ReadResult::Status::line, s.buffer.take_rest()};
        }
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) co_return ReadResult{ReadResult::Status::timeout, {}};

        const auto space = s.buffer.prepare(READ_SIZE);
        boost::system::error_code ec;
        std::size_t count = 0;
        {
            CancelOnTimeout guard(s.descriptor, s.timer, left);
            count = co_await s.descriptor.async_read_some(asio::buffer(space.data(), space.size()),
                                                          asio::redirect_error(asio::use_awaitable, ec));
        }
        // A cancelled read is no failure here: it goes round the loop again, where the deadline
        // check reports the timeout.
        s.buffer.commit(count);
        if (ec == asio::error::eof)
            s.at_end = true;
        else if (ec && ec != asio::error::operation_aborted)
            throw boost::system::system_error(ec, "reading a child's output");
    }
}

asio::awaitable<int> async_wait_exit(Process& process) {
    const auto executor = co_await asio::this_coro::executor;
    while (!process.poll()) {
        // The stream descriptor closes what it is given, so it gets a duplicate and the process
        // keeps its own handle.
        UniqueHandle handle(::dup(process.exit_handle()));
        if (!handle)
            throw boost::system::system_error(errno, boost::system::generic_category(),
                                              "watching process " + std::to_string(process.pid()));
        asio::posix::stream_descriptor pidfd(executor, handle.release());
        asio::steady_timer timer(executor);
        boost::system::error_code ec;
        CancelOnTimeout guard(pidfd, timer, EXIT_RECHECK);
        // Whether the pidfd became readable or the guard cancelled the wait, the loop asks poll
        // again, which also reaps the child.
        co_await pidfd.async_wait(asio::posix::descriptor_base::wait_read,
                                  asio::redirect_error(asio::use_awaitable, ec));
    }
    co_return *process.exit_status();
}

}  // namespace platform::process
