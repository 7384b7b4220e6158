#pragma once
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/stomp/connection.hpp"

namespace lumora::run_agent {

// One reply as it goes on the wire: the encoded record, where it goes, and the request it answers (for logs).
struct OutgoingReply {
    std::string body;
    std::string destination;
    std::string correlation_id;
    std::string request_id;
};

struct ReplyPipelineSettings {
    // Replies sent and not yet confirmed, at most this many and (beyond the first) this many bytes, so that
    // output moves at the link's rate and not at one reply per round trip.
    std::size_t window_replies = 256;
    std::size_t window_bytes = 4 * 1024 * 1024;
    // Replies queued behind the window; a procedure queuing more waits until there is room.
    std::size_t queue_replies = 1024;
    std::size_t queue_bytes = 16 * 1024 * 1024;
    // How long the oldest unconfirmed reply waits for its receipt on a live connection.
    std::chrono::milliseconds receipt_timeout{std::chrono::seconds(10)};
    // After a receipt time-out the window goes out again after backoff_factor x 2^(attempt - 1) seconds.
    double backoff_factor = 1.0;
    // Attempts of one reply that a live connection lost or left unconfirmed; then the reply is dropped.
    int max_attempts = 10;
};

// The connection replies go out on, as the channel's life cycle sees it.
class ReplyConnections {
public:
    virtual ~ReplyConnections() = default;
    // The current connection and its generation; no connection while there is none fit for sending.
    virtual std::pair<std::shared_ptr<platform::stomp::Connection>, std::uint64_t> current_connection() const = 0;
};

// The replies of the channel, in the order they were queued, each confirmed by its receipt. Up to a window of
// them are in flight at once. A connection lost with replies unconfirmed sends them all again, in order and
// with their own receipt IDs, on the next connection; an outage of any length loses nothing, as long as the
// queue has room, and when it has none the procedure that writes output waits (back-pressure). Only the reply
// at the head of the window is charged an attempt when a live connection ends or its receipt does not come:
// the others only waited behind it. One thread runs pump(); the other calls come from any thread.
class ReplyPipeline {
public:
    ReplyPipeline(ReplyConnections& connections, ReplyPipelineSettings settings);

    // Queues a reply; waits while the queue is full. False when the pipeline stopped: the reply is dropped.
    bool enqueue(OutgoingReply reply);

    // Sends what the window and the connection allow, handles what the connections reported, and waits for
    // more until `until`. The reply thread calls it over and over.
    void pump(std::chrono::steady_clock::time_point until);

    // From the connections' receiver threads.
    void on_receipt(std::string receipt_id);
    void on_connection_lost(std::uint64_t generation);
    // A connection fit for sending stands now.
    void on_connected();
    // The broker refused a SEND on `generation` for good: the reply with this receipt ID, or without one the
    // oldest unconfirmed reply sent on that connection (the broker handles frames in order and confirms those
    // before it), is dropped.
    void on_refused(std::uint64_t generation, std::optional<std::string> receipt_id, std::string reason);

    // Sends nothing more until resume(), and waits until every reply in flight is confirmed (or `timeout`
    // passed, or its connection was lost): the connection is about to be replaced, and the receipts still due
    // on it would be lost with it. From any thread but the one that pumps.
    void drain(std::chrono::milliseconds timeout);
    void resume();

    // Whether a reply with this receipt ID waits for it (to tell which frame an error answers).
    bool awaits(const std::string& receipt_id) const;

    // Ends every wait; what is still queued or unconfirmed is dropped (logged).
    void stop();

private:
    struct InFlight {
        OutgoingReply reply;
        std::string receipt_id;
        int attempts = 0;
        std::uint64_t sent_on = 0;  // the generation it last went out on; 0: not sent since the last failure
        std::chrono::steady_clock::time_point sent_at;
    };
    struct Event {
        enum class Kind { receipt, lost, refused };
        Kind kind;
        std::uint64_t generation = 0;
        std::string receipt_id;
        std::string reason;
    };

    void handle(const Event& event);
    void confirm(const std::string& receipt_id);
    void lost(std::uint64_t generation);
    void refused(const Event& event);
    void time_out_head();
    // Sends on `connection` (of `generation`, or none) what the window allows; lets go of the lock while writing.
    void send_window(std::unique_lock<std::mutex>& lock, platform::stomp::Connection* connection,
                     std::uint64_t generation);
    // The next reply to send on `generation`: an unconfirmed one not sent there yet, else one from the queue
    // when the window has room. Moves a queued one into the window.
    InFlight* next_to_send(std::uint64_t generation);
    bool window_full() const;
    bool in_flight() const;
    // Counts a failed attempt of the head of the window, logged with `failure`; true when it was the last one
    // and the head is dropped.
    bool charge_head(const std::string& failure);
    void drop_head(const std::string& why);
    std::chrono::steady_clock::time_point wake_at(std::chrono::steady_clock::time_point until) const;

    ReplyConnections& connections_;
    const ReplyPipelineSettings settings_;

    mutable std::mutex mutex_;
    std::condition_variable changed_;  // for pump(): events, queued replies, a new connection, stop
    std::condition_variable room_;     // for enqueue(): the queue has room, or stop
    std::condition_variable drained_;  // for drain(): nothing in flight any more
    std::deque<OutgoingReply> queued_;
    std::size_t queued_bytes_ = 0;
    std::deque<Event> events_;
    bool recheck_ = false;  // a new connection stood, or a drain ended, since the last pump
    bool stopped_ = false;
    bool sendable_ = false;  // the last pump had a connection and nothing held the window back
    bool draining_ = false;

    // The reply thread's own, read by awaits() under the mutex.
    std::deque<InFlight> window_;
    std::size_t window_bytes_ = 0;
    // The generation the broker refused a reply on: its loss is that refusal's, no other reply's fault.
    std::uint64_t refused_on_ = 0;
    std::optional<std::chrono::steady_clock::time_point> retry_at_;
};

}  // namespace lumora::run_agent
