/*
 * Runs a STOMP 1.2 client connection over a WebSocket, with one receiver thread per connection
 * that owns the socket, the timers and the write queue. Connection is a thin front that encodes
 * frames and hands them to a Session; callers post work to the receiver thread and wait on a
 * future for its answer, where an empty string means success. connect opens the socket with
 * retries, then exchanges CONNECT and CONNECTED. From then on a read loop feeds the listener,
 * heart-beat timers watch both directions, and every ending passes through finish.
 */
#include "platform/stomp/connection.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <fmt/format.h>
#include <openssl/ssl.h>

#if defined(__linux__)
#include <pthread.h>
#endif

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <random>
#include <thread>

#include "platform/log/loggers.hpp"
#include "platform/stomp/frame_codec.hpp"
#include "platform/stomp/websocket_transport.hpp"

namespace platform::stomp {
namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A peer is given up when nothing arrived for this many agreed heart-beat intervals.
constexpr int HEARTBEAT_TOLERANCE = 2;

// OpenSSL's reason for a server certificate that does not verify.
constexpr std::string_view CERTIFICATE_FAILURE = "certificate verify failed";

// The logger is looked up on first use and kept for the life of the program.
spdlog::logger& logger() {
    static const auto instance = platform::log::get_logger("stomp");
    return *instance;
}

milliseconds parse_interval(std::string_view text, std::string_view header) {
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be one non-negative number: "10000" gives 10000 ms, while an empty part,
    // "-1" or "10000 " with a trailing space is refused.
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < 0) {
        throw FrameError(fmt::format("CONNECTED heart-beat header '{}' is malformed", header));
    }
    return milliseconds(value);
}

// The broker's "heart-beat:sx,sy": how often it sends, and how often it wants to hear from us.
std::pair<milliseconds, milliseconds> parse_heartbeat(const Frame& frame) {
    const std::string* header = frame.header("heart-beat");
    // Without the header both values are zero, which agreed_interval turns into no heart-beats in
    // either direction.
    if (header == nullptr) {
        return {milliseconds(0), milliseconds(0)};
    }
    const std::size_t comma = header->find(',');
    if (comma == std::string::npos) {
        throw FrameError(fmt::format("CONNECTED heart-beat header '{}' is malformed", *header));
    }
    const std::string_view text(*header);
    // For "4000,5000" the result is 4000 ms between the broker's heart-beats and 5000 ms expected
    // between ours. A third value, as in "1,2,3", fails because "2,3" is not a number.
    return {parse_interval(text.substr(0, comma), *header), parse_interval(text.substr(comma + 1), *header)};
}

// Zero on either side switches that direction off. Otherwise the slower side wins: ours 10000 and
// theirs 5000 agree on 10000, while ours 0 and theirs 5000 give 0.
milliseconds agreed_interval(milliseconds ours, milliseconds theirs) {
    return ours.count() == 0 || theirs.count() == 0 ? milliseconds(0) : std::max(ours, theirs);
}

void name_this_thread() {
#if defined(__linux__)
    pthread_setname_np(pthread_self(), "stomp-receiver");
#endif
}

}  // namespace

// Picks a wait anywhere from zero to the ceiling, both included, so that clients which lost the
// same broker do not all retry at once. The ceiling must not be negative. Each thread has its own
// generator, so no lock is needed.
milliseconds full_jitter(milliseconds ceiling) {
    thread_local std::mt19937_64 random{std::random_device{}()};
    return milliseconds(std::uniform_int_distribution<milliseconds::rep>(0, ceiling.count())(random));
}

// The usual path goes through the states in this order. A failed read goes straight to closed, and
// a stop requested before connect takes idle to closed by way of opening.
enum class State { idle, opening, connecting, connected, closing, closed };

// The shared state of one connection. Everything below the public part runs on the receiver thread, which
// runs `io_`; other threads reach it only through post_if_running.
class Session : public std::enable_shared_from_this<Session> {
public:
    Session(ConnectionOptions options, std::shared_ptr<ConnectionListener> listener)
        : options_(std::move(options)),
          listener_(std::move(listener)),
          tls_context_(nullptr, SSL_CTX_free),
          work_(asio::make_work_guard(io_)),
          send_timer_(io_),
          receive_timer_(io_),
          handshake_timer_(io_),
          parser_(options_.max_message_size) {
        // The session takes its own reference to the caller's TLS context and drops it through
        // SSL_CTX_free. The endpoint holds only the raw pointer, so tls_context_ has to be filled
        // before endpoint_ is built.
        if (options_.tls_context != nullptr) {
            SSL_CTX_up_ref(options_.tls_context);
            tls_context_.reset(options_.tls_context);
        }
        endpoint_ = WebSocketEndpoint{options_.host, options_.port, options_.path, tls_context_.get(), options_.proxy};
        url_ = endpoint_.url();
    }

    const std::string& url() const { return url_; }
    // Only a snapshot: the receiver thread may change the state right after the load, so send
    // checks again on that thread.
    bool is_connected() const { return state_ == State::connected; }

    void connect() {
        State expected = State::idle;
        // The exchange lets one caller through; a second connect, even after a failure or a
        // disconnection, throws.
        if (!state_.compare_exchange_strong(expected, State::opening)) {
            throw StompError(fmt::format("connect may be called only once per connection to {}", url_));
        }
        {
            std::lock_guard lock(mutex_);
            // A disconnect that came before connect left only this flag behind, as there was no
            // thread to post to. It is honoured here, before a thread is started.
            if (stop_requested_) {
                state_ = State::closed;
                throw ConnectFailed(fmt::format("The connection to {} was closed before connecting", url_));
            }
            // Set before the thread starts, so work may be posted at once. It waits in io_ until
            // run() picks it up, and work_ keeps run() from returning while there is none.
            io_running_ = true;
        }
        // The thread holds a reference to the session, so the session outlives run() even when the
        // owning Connection has gone.
        thread_ = std::thread([self = shared_from_this()] {
            name_this_thread();
            self->io_.run();
        });
        // Stored before the first post below, so a listener callback that calls send finds the
        // receiver thread's ID in place.
        io_thread_id_ = thread_.get_id();
        open_socket();
        std::string passcode = take_passcode();
        auto handshake = std::make_shared<std::promise<std::string>>();
        auto answer = handshake->get_future();
        if (!post_if_running([self = shared_from_this(), handshake, passcode = std::move(passcode)] {
                self->begin_stomp_handshake(handshake, passcode);
            })) {
            throw ConnectFailed(fmt::format("The connection to {} was closed while connecting", url_));
        }
        // Blocks until the receiver thread resolves the handshake: by CONNECTED, a refusal, a
        // protocol error, the timeout or the end of the connection.
        if (std::string error = answer.get(); !error.empty()) {
            // refused_ is written before the promise is set, and the future orders that write
            // before this read, so the plain bool needs no lock.
            if (refused_) throw ConnectRefused(error);
            throw ConnectFailed(error);
        }
    }

    // From other threads this blocks until the transport has written the frame, and a failure is
    // thrown as NotConnected. On the receiver thread it only queues the frame; a later write
    // failure then shows as a closed connection, not as an exception here.
    void send(std::string data, std::string_view command) {
        if (state_ != State::connected) {
            throw NotConnected(fmt::format("Cannot send {}: the STOMP connection to {} is not open", command, url_));
        }
        // Waiting on the receiver thread would deadlock, since that same thread has to complete
        // the write.
        if (std::this_thread::get_id() == io_thread_id_.load()) {
            enqueue(std::move(data), {});
            return;
        }
        auto result = std::make_shared<std::promise<std::string>>();
        auto written = result->get_future();
        const bool posted = post_if_running([self = shared_from_this(), data = std::move(data), result]() mutable {
            // The connection may have closed between the check on the caller's thread and this
            // handler, so the state is read again where it changes.
            if (self->state_ != State::connected) {
                result->set_value("the connection closed");
                return;
            }
            self->enqueue(std::move(data), [result](const std::string& error) { result->set_value(error); });
        });
        std::string error = posted ? written.get() : "the connection closed";
        if (!error.empty()) {
            throw NotConnected(
                fmt::format("Could not send {} on the STOMP connection to {}: {}", command, url_, error));
        }
    }

    // Returns without waiting for the connection to end. The stop flag wakes an open_socket that
    // sleeps between attempts; the posted work sends DISCONNECT if the connection is up.
    void disconnect() {
        request_stop();
        post_if_running([self = shared_from_this()] { self->start_disconnect(); });
    }

    // The owning Connection is going away.
    void release() {
        // No thread means that connect never got as far as starting one, so there is nothing to
        // close or join.
        if (!thread_.joinable()) {
            return;
        }
        request_stop();
        post_if_running([self = shared_from_this()] { self->close_transport("the connection was released"); });
        // A thread cannot join itself. Detaching also matters for destruction: the thread's own
        // reference may be the last one, and destroying a joinable std::thread terminates the
        // program.
        if (std::this_thread::get_id() == thread_.get_id()) {
            thread_.detach();  // called from a listener callback: the thread ends by itself afterwards
        } else {
            thread_.join();
        }
    }

private:
    using WriteDone = std::function<void(const std::string& error)>;
    struct PendingWrite {
        std::string data;
        WriteDone done;
    };

    // --- caller's thread -------------------------------------------------------------------------------

    void open_socket() {
        logger().info("Connecting to {}", url_);
        milliseconds backoff = options_.open_backoff_initial;
        // Attempts count from 1, and a max_open_attempts of 0 means no limit. With a limit of 3,
        // the third failure abandons the connection without another wait.
        for (unsigned attempt = 1;; ++attempt) {
            auto result = std::make_shared<std::promise<std::string>>();
            auto opened = result->get_future();
            if (!post_if_running([self = shared_from_this(), result] { self->start_open(result); })) {
                throw ConnectFailed(fmt::format("The connection to {} was closed while opening", url_));
            }
            const std::string error = opened.get();
            if (error.empty()) {
                return;
            }
            const bool certificate_failure = error.find(CERTIFICATE_FAILURE) != std::string::npos;
            // Unless the options call it final, a certificate failure is retried like any other
            // but logged as an error.
            if (certificate_failure && options_.certificate_failure_is_final) {
                abandon(fmt::format("Could not open {}: {}", url_, error));
            }
            if (options_.max_open_attempts != 0 && attempt >= options_.max_open_attempts) {
                abandon(fmt::format("Could not open {} after {} attempts: {}", url_, attempt, error));
            }
            if (options_.on_open_retry) options_.on_open_retry();
            const milliseconds wait = full_jitter(backoff);
            logger().log(certificate_failure ? spdlog::level::err : spdlog::level::warn,
                         "Could not open {} (attempt {}): {}; retrying in {} ms", url_, attempt, error, wait.count());
            std::unique_lock lock(mutex_);
            // Waiting on the condition variable instead of sleeping lets disconnect or release end
            // the pause at once.
            if (stop_cv_.wait_for(lock, wait, [this] { return stop_requested_; })) {
                lock.unlock();
                abandon(fmt::format("The connection to {} was closed while opening", url_));
            }
            // The ceiling doubles up to its maximum: from 1000 ms with a maximum of 5000 it goes
            // 1000, 2000, 4000, 5000. The actual wait is a random part of it.
            backoff = std::min(backoff * 2, options_.open_backoff_max);
        }
    }

    // Called after the socket has opened, on the thread that called connect. If the source throws,
    // the open socket is closed and the caller gets the source's own exception, not a
    // ConnectFailed.
    std::string take_passcode() {
        if (!options_.passcode_source) return options_.passcode;
        try {
            return options_.passcode_source();
        } catch (...) {
            post_if_running([self = shared_from_this()] { self->close_transport("no passcode to connect with"); });
            throw;
        }
    }

    // Closes on the receiver thread but throws at once, without waiting for the close to finish.
    [[noreturn]] void abandon(const std::string& reason) {
        post_if_running([self = shared_from_this(), reason] { self->close_transport(reason); });
        throw ConnectFailed(reason);
    }

    void request_stop() {
        {
            std::lock_guard lock(mutex_);
            stop_requested_ = true;
        }
        stop_cv_.notify_all();
    }

    // Posts `work` unless the receiver thread has not started or has finished: it would never run.
    template <class Work>
    bool post_if_running(Work&& work) {
        // The lock spans both the check and the post, so finish cannot clear the flag in between.
        // What is accepted still runs, because run() empties its queue before it returns; this is
        // why callers may wait on a future after a true result.
        std::lock_guard lock(mutex_);
        if (!io_running_) {
            return false;
        }
        asio::post(io_, std::forward<Work>(work));
        return true;
    }

    // --- receiver thread ------------------------------------------------------------------------------

    void start_open(std::shared_ptr<std::promise<std::string>> result) {
        // A close may have run since this was posted. The promise still has to be answered, or
        // open_socket would wait forever.
        if (state_ != State::opening) {
            result->set_value("the connection was closed");
            return;
        }
        // Each attempt gets a new transport, which replaces the one that failed.
        transport_ = make_websocket_transport(io_, endpoint_);
        transport_->async_open(options_.connect_timeout, [result](std::string error) { result->set_value(error); });
    }

    void begin_stomp_handshake(std::shared_ptr<std::promise<std::string>> handshake, const std::string& passcode) {
        handshake_ = std::move(handshake);
        // The session may have been closed while connect fetched the passcode.
        if (state_ != State::opening) {
            resolve_handshake(fmt::format("The connection to {} was closed while connecting", url_));
            return;
        }
        state_ = State::connecting;
        // From here on a read is outstanding, so close_transport leaves the call to finish to the
        // read loop.
        reading_ = true;
        read_next();
        Frame connect{
            "CONNECT",
            {{"accept-version", "1.2"},
             {"host", options_.virtual_host},
             {"heart-beat", fmt::format("{},{}", options_.heartbeat_send.count(), options_.heartbeat_receive.count())}},
            {}};
        // Without a login neither header is sent, and the passcode goes unused.
        if (!options_.login.empty()) {
            connect.headers.emplace_back("login", options_.login);
            connect.headers.emplace_back("passcode", passcode);
        }
        std::string data;
        try {
            data = encode_frame(connect);
        } catch (const std::invalid_argument& error) {
            const std::string reason = fmt::format("Cannot connect to {}: {}", url_, error.what());
            resolve_handshake(reason);
            close_transport(reason);
            return;
        }
        logger().debug("Sending {}", describe(connect));
        enqueue(std::move(data), {});
        handshake_timer_.expires_after(options_.connect_timeout);
        handshake_timer_.async_wait([self = shared_from_this()](const boost::system::error_code& error) {
            // Cancelling the timer reports an error here. The state check covers a timer that had
            // already expired when CONNECTED was handled.
            if (error || self->state_ != State::connecting) {
                return;
            }
            const std::string reason = fmt::format("No CONNECTED frame from {} within {} ms", self->url_,
                                                   self->options_.connect_timeout.count());
            self->resolve_handshake(reason);
            self->close_transport(reason);
        });
    }

    // The first answer wins: the promise is dropped once set, so later calls, such as the one in
    // finish, do nothing. Setting a promise twice would throw.
    void resolve_handshake(const std::string& error) {
        if (handshake_) {
            handshake_->set_value(error);
            handshake_.reset();
        }
    }

    void read_next() {
        transport_->async_read([self = shared_from_this()](std::string error, std::string message) {
            self->on_read(std::move(error), std::move(message));
        });
    }

    // One round of the read loop: it feeds the bytes to the parser, dispatches the frames that are
    // complete and reads again. Just one read is outstanding at a time.
    void on_read(const std::string& error, const std::string& message) {
        if (!error.empty()) {
            // After a close of our own, the read error is merely its consequence, so the recorded
            // reason is reported.
            finish(transport_closing_ ? close_reason_ : error);
            return;
        }
        // Any bytes count as a sign of life, including a bare heart-beat or part of a frame.
        last_received_ = Clock::now();
        parser_.feed(message);
        try {
            // The state is checked before each frame because dispatch may close the connection;
            // frames left in the parser are then not delivered.
            while (state_ == State::connecting || state_ == State::connected) {
                std::optional<Frame> frame = parser_.next();
                if (!frame) {
                    break;
                }
                dispatch(*frame);
            }
        } catch (const FrameError& failure) {
            const std::string reason = fmt::format("protocol error: {}", failure.what());
            logger().error("Malformed STOMP frame from {}: {}", url_, failure.what());
            // Resolved before closing, so that connect reports the protocol error and not just a
            // closed connection.
            resolve_handshake(fmt::format("Connection to {} failed: {}", url_, reason));
            close_transport(reason);
        }
        // Reading goes on while closing, because the failure of that read is what leads to finish.
        if (state_ != State::closed) {
            read_next();
        }
    }

    // Before CONNECTED, only CONNECTED and ERROR are accepted, and another frame is a protocol
    // error. Afterwards an ERROR goes to the listener and does not close the connection here, and
    // an unknown command is logged and skipped.
    void dispatch(const Frame& frame) {
        logger().debug("Received {}", describe(frame));
        if (state_ == State::connecting) {
            if (frame.command == "CONNECTED") {
                on_connected_frame(frame);
            } else if (frame.command == "ERROR") {
                const std::string reason = fmt::format("STOMP broker at {} refused the connection: {}", url_,
                                                       frame.header_or("message", "(no message)"));
                refused_ = true;
                logger().warn("{}", describe(frame, true));
                resolve_handshake(reason);
                close_transport(reason);
            } else {
                throw FrameError(fmt::format("{} frame before CONNECTED", frame.command));
            }
            return;
        }
        if (frame.command == "MESSAGE") {
            notify("on_message", [&] { listener_->on_message(frame); });
        } else if (frame.command == "RECEIPT") {
            notify("on_receipt", [&] { listener_->on_receipt(frame); });
        } else if (frame.command == "ERROR") {
            notify("on_error", [&] { listener_->on_error(frame); });
        } else {
            logger().warn("Ignoring unexpected STOMP {} frame from {}", frame.command, url_);
        }
    }

    void on_connected_frame(const Frame& frame) {
        // A missing version header counts as 1.0 and is therefore refused.
        const std::string version = frame.header_or("version", "1.0");
        if (version != "1.2") {
            throw FrameError(fmt::format("the broker chose STOMP version {}, not 1.2", version));
        }
        const auto [broker_sends, broker_expects] = parse_heartbeat(frame);
        // The directions cross over: our sending is matched with what the broker expects, our
        // receiving with what it sends.
        send_interval_ = agreed_interval(options_.heartbeat_send, broker_expects);
        receive_interval_ = agreed_interval(options_.heartbeat_receive, broker_sends);
        handshake_timer_.cancel();
        // Set before the listener is told, so that on_connected may already send, for instance to
        // subscribe.
        state_ = State::connected;
        was_connected_ = true;
        arm_heartbeat_send();
        arm_heartbeat_check();
        logger().info("Connected to {} (heart-beats sent every {} ms, expected every {} ms)", url_,
                      send_interval_.count(), receive_interval_.count());
        notify("on_connected", [&] { listener_->on_connected(frame); });
        // Comes last, so connect returns only after on_connected has ended.
        resolve_handshake({});
    }

    // Contains what a listener throws: an exception leaving io_.run() would terminate the program.
    // It is logged and the connection carries on.
    template <class Callback>
    void notify(std::string_view what, Callback&& callback) {
        try {
            callback();
        } catch (...) {
            platform::log::log_exception(logger(), spdlog::level::err,
                                         fmt::format("STOMP listener failed in {} for {}", what, url_));
        }
    }

    void arm_heartbeat_send() {
        if (send_interval_.count() == 0) {
            return;
        }
        send_timer_.expires_after(send_interval_);
        send_timer_.async_wait([self = shared_from_this()](const boost::system::error_code& error) {
            if (error || self->state_ != State::connected) {
                return;
            }
            // On a stalled write this has already started the close, so the timer is not armed
            // again.
            if (!self->write_is_moving()) return;
            // A single newline is the STOMP heart-beat. It goes through the queue like a frame, so
            // it cannot land inside one.
            self->enqueue("\n", {});
            self->arm_heartbeat_send();
        });
    }

    void arm_heartbeat_check() {
        if (receive_interval_.count() == 0) {
            return;
        }
        receive_timer_.expires_after(receive_interval_);
        receive_timer_.async_wait([self = shared_from_this()](const boost::system::error_code& error) {
            if (error || self->state_ != State::connected) {
                return;
            }
            if (!self->write_is_moving()) return;
            const auto silence = std::chrono::duration_cast<milliseconds>(Clock::now() - self->last_received_);
            // With an interval of 10 s the limit is 20 s, tested every 10 s. If the last bytes
            // came at 1 s, the checks at 10 and 20 s see 9 and 19 s of silence, and the one at 30
            // s sees 29 and closes.
            if (silence > self->receive_interval_ * HEARTBEAT_TOLERANCE) {
                logger().warn("Nothing received from {} for {} ms, closing the connection", self->url_,
                              silence.count());
                self->close_transport("heart-beats from the broker stopped");
                return;
            }
            self->arm_heartbeat_check();
        });
    }

    // False, having aborted the socket, when the write in flight has not moved for the heart-beat window: the
    // peer stopped reading, and TCP alone would take many minutes to notice.
    bool write_is_moving() {
        // The larger interval sets the window: 10 s for sending and 4 s for receiving allow 20 s
        // without progress. Both timers call this, and they run only when at least one interval is
        // above zero.
        const milliseconds window = std::max(send_interval_, receive_interval_) * HEARTBEAT_TOLERANCE;
        if (!writing_ || Clock::now() - transport_->write_progress() <= window) return true;
        logger().warn("A write to {} made no progress for {} ms, closing the connection", url_, window.count());
        close_transport("a write made no progress");
        return false;
    }

    // Queues data in call order and starts the write if none is in flight. In the closing state it
    // still accepts data until transport_closing_ is set, which lets DISCONNECT through.
    void enqueue(std::string data, WriteDone done) {
        if (transport_closing_ || state_ == State::closed) {
            if (done) {
                done("the connection closed");
            }
            return;
        }
        writes_.push_back({std::move(data), std::move(done)});
        if (!writing_) {
            write_next();
        }
    }

    // Needs a non-empty queue and no write in flight, since a WebSocket stream allows one write at
    // a time.
    void write_next() {
        PendingWrite write = std::move(writes_.front());
        writes_.pop_front();
        writing_ = true;
        transport_->async_write(std::move(write.data),
                                [self = shared_from_this(), done = std::move(write.done)](std::string error) {
                                    // Cleared before done runs: the callback of DISCONNECT calls
                                    // close_transport, which would otherwise see a write in flight
                                    // and abort instead of closing properly.
                                    self->writing_ = false;
                                    if (done) {
                                        done(error);
                                    }
                                    // done may have closed the connection by now; close_transport
                                    // then returns at once, and the check below starts no further
                                    // write.
                                    if (!error.empty()) {
                                        self->close_transport(error);
                                    } else if (!self->transport_closing_ && !self->writes_.empty()) {
                                        self->write_next();
                                    }
                                });
    }

    void fail_pending_writes(const std::string& reason) {
        std::deque<PendingWrite> failed;
        // Taken out of writes_ first, so a callback that reaches the queue cannot disturb the
        // loop.
        failed.swap(writes_);
        for (auto& write : failed) {
            if (write.done) {
                write.done(reason);
            }
        }
    }

    // DISCONNECT waits behind the frames already queued, and the transport closes once it is
    // written or has failed. No receipt is requested or awaited.
    void start_disconnect() {
        if (state_ != State::connected) {
            close_transport("disconnected by the client");
            return;
        }
        state_ = State::closing;
        logger().info("Disconnecting from {}", url_);
        enqueue(encode_frame(Frame{"DISCONNECT", {}, {}}), [self = shared_from_this()](const std::string&) {
            self->close_transport("disconnected by the client");
        });
    }

    // Starts the close; the first reason is kept and repeated calls do nothing. Unless no read was
    // ever started, finish follows later, when the outstanding read fails.
    void close_transport(const std::string& reason) {
        if (transport_closing_ || state_ == State::closed) {
            return;
        }
        transport_closing_ = true;
        close_reason_ = reason;
        state_ = State::closing;
        cancel_timers();
        fail_pending_writes(reason);
        // No read is outstanding to report the end, for example while the socket is still being
        // opened, so finish is called directly.
        if (!reading_) {
            finish(reason);
            return;
        }
        if (writing_) {
            // The closing handshake would wait behind the write in flight, which may never end.
            transport_->abort();
            return;
        }
        // The abort after the closing handshake, successful or not, drops the TCP connection and
        // ends a read that is still pending.
        transport_->async_close([self = shared_from_this()](const std::string&) { self->transport_->abort(); });
    }

    void cancel_timers() {
        send_timer_.cancel();
        receive_timer_.cancel();
        handshake_timer_.cancel();
    }

    // The end of the connection: runs once, when the read loop stops or when it never started.
    void finish(const std::string& reason) {
        state_ = State::closed;
        cancel_timers();
        // Needed when the peer ended the connection, as close_transport has not run then and
        // callers may still be waiting on queued writes.
        fail_pending_writes(reason);
        if (transport_) {
            transport_->abort();
        }
        resolve_handshake(fmt::format("The connection to {} closed before CONNECTED: {}", url_, reason));
        {
            // Before the callback, which may block for long (a reconnect loop): later sends fail at once.
            std::lock_guard lock(mutex_);
            io_running_ = false;
        }
        // Lets run() return once the remaining handlers are done, which ends the receiver thread.
        work_.reset();
        // A connection that never got to CONNECTED reports its failure through connect, so the
        // listener hears of a disconnection only after a connection.
        if (was_connected_) {
            logger().info("STOMP connection to {} closed: {}", url_, reason);
            notify("on_disconnected", [&] { listener_->on_disconnected(); });
        }
    }

    // Declared first because the constructor sets up later members from it, such as the parser's
    // size limit.
    ConnectionOptions options_;
    std::shared_ptr<ConnectionListener> listener_;
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> tls_context_;
    WebSocketEndpoint endpoint_;
    std::string url_;

    std::atomic<State> state_{State::idle};
    std::atomic<std::thread::id> io_thread_id_;
    // Written by connect, then joined or detached by release.
    std::thread thread_;

    std::mutex mutex_;  // guards io_running_ and stop_requested_
    std::condition_variable stop_cv_;
    bool io_running_ = false;
    bool stop_requested_ = false;

    // Receiver thread only. io_ comes first so that it is destroyed last.
    asio::io_context io_;
    // Optional so that finish can drop the guard while io_ is still running.
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
    std::shared_ptr<WebSocketTransport> transport_;
    std::shared_ptr<std::promise<std::string>> handshake_;
    asio::steady_timer send_timer_;
    asio::steady_timer receive_timer_;
    asio::steady_timer handshake_timer_;
    FrameParser parser_;
    std::deque<PendingWrite> writes_;
    bool writing_ = false;
    bool reading_ = false;
    bool transport_closing_ = false;
    bool was_connected_ = false;
    bool refused_ = false;  // the broker answered CONNECT with ERROR; read by connect() after the handshake
    std::string close_reason_;
    Clock::time_point last_received_;
    milliseconds send_interval_{0};
    milliseconds receive_interval_{0};
};

Connection::Connection(ConnectionOptions options, std::shared_ptr<ConnectionListener> listener)
    : session_(std::make_shared<Session>(std::move(options), std::move(listener))) {}

// Blocks until the receiver thread has ended, including a listener callback in progress, except
// when destroyed from such a callback.
Connection::~Connection() { session_->release(); }

void Connection::connect() { session_->connect(); }

void Connection::subscribe(const std::string& destination, const std::string& id, const std::string& ack,
                           Headers headers) {
    Frame frame{"SUBSCRIBE", {{"destination", destination}, {"id", id}, {"ack", ack}}, {}};
    // The caller's headers follow the fixed ones. In STOMP 1.2 the first of repeated headers
    // counts, so an extra "destination" does not replace the one given as an argument.
    frame.headers.insert(frame.headers.end(), std::make_move_iterator(headers.begin()),
                         std::make_move_iterator(headers.end()));
    send_frame(frame);
}

void Connection::ack(const std::string& message_id) { send_frame(Frame{"ACK", {{"id", message_id}}, {}}); }

void Connection::send(const std::string& destination, std::string body, Headers headers) {
    Frame frame{"SEND", {{"destination", destination}}, std::move(body)};
    frame.headers.insert(frame.headers.end(), std::make_move_iterator(headers.begin()),
                         std::make_move_iterator(headers.end()));
    send_frame(frame);
}

// Encoding happens on the caller's thread, so a frame that cannot be encoded throws to the caller
// and leaves the connection untouched.
void Connection::send_frame(const Frame& frame) { session_->send(encode_frame(frame), frame.command); }

void Connection::disconnect() { session_->disconnect(); }

bool Connection::is_connected() const { return session_->is_connected(); }

const std::string& Connection::url() const { return session_->url(); }

}  // namespace platform::stomp
