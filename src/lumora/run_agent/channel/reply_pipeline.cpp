/*
 * Carries replies from the threads that produce them to the broker, and keeps each one until a
 * receipt, a refusal, too many failed attempts or a stop removes it. enqueue() fills queued_, and
 * next_to_send() moves replies from there into window_, where they stay while unconfirmed. The
 * receiver threads' calls append events or set a flag under the mutex; pump() applies them, so
 * only the pumping thread changes window_. Each pump() handles events first, then the head's
 * time-out, then sends, then waits. After stop(), one more pump() is needed to discard what is
 * left.
 */
#include "lumora/run_agent/channel/reply_pipeline.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "lumora/run_agent/channel/vedrive_records.hpp"
#include "lumora/run_agent/common/agent_logger.hpp"
#include "lumora/run_agent/status/agent_metrics.hpp"
#include "platform/log/loggers.hpp"

namespace lumora::run_agent {

using SteadyClock = std::chrono::steady_clock;
using status::agent_metrics;

ReplyPipeline::ReplyPipeline(ReplyConnections& connections, ReplyPipelineSettings settings)
    : connections_(connections), settings_(settings) {}

bool ReplyPipeline::enqueue(OutgoingReply reply) {
    const std::size_t size = reply.body.size();
    std::unique_lock lock(mutex_);
    // An empty queue takes a reply of any size, since one larger than queue_bytes would otherwise
    // wait for ever. With the default 16 MiB limit and 10 MiB queued, a 6 MiB reply still fits and
    // a 7 MiB one waits.
    room_.wait(lock, [&] {
        return stopped_ || queued_.empty() ||
               (queued_.size() < settings_.queue_replies && queued_bytes_ + size <= settings_.queue_bytes);
    });
    if (stopped_) return false;
    queued_bytes_ += size;
    queued_.push_back(std::move(reply));
    agent_metrics().reply_queue_depth.set(static_cast<std::int64_t>(queued_.size() + window_.size()));
    changed_.notify_one();
    return true;
}

void ReplyPipeline::on_receipt(std::string receipt_id) {
    std::lock_guard lock(mutex_);
    events_.push_back(Event{Event::Kind::receipt, 0, std::move(receipt_id), {}});
    changed_.notify_one();
}

void ReplyPipeline::on_connection_lost(std::uint64_t generation) {
    std::lock_guard lock(mutex_);
    events_.push_back(Event{Event::Kind::lost, generation, {}, {}});
    changed_.notify_one();
}

void ReplyPipeline::on_connected() {
    std::lock_guard lock(mutex_);
    recheck_ = true;
    changed_.notify_one();
}

void ReplyPipeline::on_refused(std::uint64_t generation, std::optional<std::string> receipt_id, std::string reason) {
    std::lock_guard lock(mutex_);
    events_.push_back(Event{Event::Kind::refused, generation, receipt_id.value_or(""), std::move(reason)});
    changed_.notify_one();
}

void ReplyPipeline::drain(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    draining_ = true;
    drained_.wait_for(lock, timeout, [this] { return stopped_ || !in_flight(); });
}

void ReplyPipeline::resume() {
    std::lock_guard lock(mutex_);
    draining_ = false;
    recheck_ = true;
    changed_.notify_one();
}

// A reply whose connection was lost or whose receipt timed out stays in the window with sent_on 0
// and is not counted, so either failure can end a drain. A connection's generation must therefore
// never be 0.
bool ReplyPipeline::in_flight() const {
    return std::any_of(window_.begin(), window_.end(),
                       [](const InFlight& in_flight) { return in_flight.sent_on != 0; });
}

bool ReplyPipeline::awaits(const std::string& receipt_id) const {
    std::lock_guard lock(mutex_);
    return std::any_of(window_.begin(), window_.end(),
                       [&](const InFlight& in_flight) { return in_flight.receipt_id == receipt_id; });
}

void ReplyPipeline::stop() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    changed_.notify_all();
    room_.notify_all();
}

void ReplyPipeline::pump(SteadyClock::time_point until) {
    // Taken before the lock and let go after it: dropping the last reference to a connection joins its receiver
    // thread, which may be waiting for the lock to report that connection's end.
    const auto [connection, generation] = connections_.current_connection();
    std::unique_lock lock(mutex_);
    while (!events_.empty() && !stopped_) {
        const Event event = std::move(events_.front());
        events_.pop_front();
        handle(event);
    }
    // Done by this thread and not in stop(), because send_window() may hold a pointer into the
    // window while the lock is open.
    if (stopped_) {
        if (const std::size_t unsent = window_.size() + queued_.size(); unsent > 0) {
            agent_logger().info("The broker channel stopped before {} replies were confirmed", unsent);
            agent_metrics().replies_dropped.add(unsent);
        }
        window_.clear();
        queued_.clear();
        agent_metrics().reply_queue_depth.set(0);
        return;
    }
    recheck_ = false;
    time_out_head();
    if (draining_) {
        sendable_ = false;
        if (!in_flight()) drained_.notify_all();
    } else {
        send_window(lock, connection.get(), generation);
    }
    agent_metrics().reply_queue_depth.set(static_cast<std::int64_t>(queued_.size() + window_.size()));
    changed_.wait_until(lock, wake_at(until), [&] {
        return stopped_ || recheck_ || !events_.empty() || (sendable_ && !queued_.empty() && !window_full());
    });
}

void ReplyPipeline::handle(const Event& event) {
    switch (event.kind) {
        case Event::Kind::receipt: confirm(event.receipt_id); break;
        case Event::Kind::lost: lost(event.generation); break;
        case Event::Kind::refused: refused(event); break;
    }
}

void ReplyPipeline::confirm(const std::string& receipt_id) {
    // Matched by ID anywhere in the window, not just at the head. A resent reply keeps its ID, so
    // a late receipt for the first copy confirms it and can spare the resend.
    const auto confirmed = std::find_if(window_.begin(), window_.end(),
                                        [&](const InFlight& in_flight) { return in_flight.receipt_id == receipt_id; });
    if (confirmed == window_.end()) {
        // A late receipt of a reply that was sent twice, or of one already given up.
        agent_logger().warn("Invalid STOMP receipt, expected {}, got {}",
                            window_.empty() ? "none" : window_.front().receipt_id, receipt_id);
        return;
    }
    window_bytes_ -= confirmed->reply.body.size();
    window_.erase(confirmed);
    agent_metrics().replies_sent.add();
}

void ReplyPipeline::lost(std::uint64_t generation) {
    const bool refusal = generation == refused_on_;
    const bool head_was_sent = !window_.empty() && window_.front().sent_on == generation;
    // Replies already sent again on a newer connection keep their mark, so a late report about the
    // old one does not send them once more.
    for (InFlight& in_flight : window_) {
        if (in_flight.sent_on == generation) in_flight.sent_on = 0;
    }
    // After a refusal the reply at fault is already gone, so the new head is not charged for the
    // closing that followed. A head not sent on this connection is not charged either.
    if (!head_was_sent || refusal) return;
    if (charge_head("the broker connection closed before the receipt came")) return;
    agent_logger().info("Retrying message once the broker connection is back (attempt {})",
                        window_.front().attempts + 1);
}

void ReplyPipeline::refused(const Event& event) {
    auto refused = std::find_if(window_.begin(), window_.end(), [&](const InFlight& in_flight) {
        return !event.receipt_id.empty() && in_flight.receipt_id == event.receipt_id;
    });
    if (refused == window_.end()) {
        refused = std::find_if(window_.begin(), window_.end(),
                               [&](const InFlight& in_flight) { return in_flight.sent_on == event.generation; });
    }
    if (refused == window_.end()) return;
    refused_on_ = event.generation;
    agent_logger().error("The broker refused the reply to {} for request ID {}, which is dropped: {}",
                         refused->reply.destination, refused->reply.request_id, event.reason);
    window_bytes_ -= refused->reply.body.size();
    window_.erase(refused);
    agent_metrics().replies_dropped.add();
}

void ReplyPipeline::time_out_head() {
    if (window_.empty()) return;
    InFlight& head = window_.front();
    // Only the head's clock counts. A reply behind it is judged by its own sent_at once it becomes
    // the head.
    if (head.sent_on == 0 || SteadyClock::now() < head.sent_at + settings_.receipt_timeout) return;
    if (charge_head("Timed out waiting for STOMP receipt")) return;
    // Sending only the head again would put it behind the replies after it, should the first copy be lost.
    for (InFlight& in_flight : window_) in_flight.sent_on = 0;
    // charge_head() has already counted this failure, so with a factor of 1 the wait is 1 x 2^0 =
    // 1 second after the first failure and 8 after the fourth; with 10 attempts the longest is 256
    // seconds, after the ninth.
    const double wait = settings_.backoff_factor * std::pow(2.0, head.attempts - 1);
    retry_at_ = SteadyClock::now() + std::chrono::milliseconds(std::llround(wait * 1000));
    agent_logger().info("Retrying message in {:g} seconds (attempt {})", wait, head.attempts + 1);
}

// Needs a non-empty window. With max_attempts 10, failures one to nine return false and the tenth
// drops the head; after true, references to the old head are dangling.
bool ReplyPipeline::charge_head(const std::string& failure) {
    InFlight& head = window_.front();
    ++head.attempts;
    agent_logger().error("Failed to send STOMP message to {}: {}", head.reply.destination, failure);
    if (head.attempts < settings_.max_attempts) {
        agent_metrics().replies_retried.add();
        return false;
    }
    drop_head(failure);
    return true;
}

void ReplyPipeline::drop_head(const std::string& why) {
    const InFlight& head = window_.front();
    agent_logger().error(
        "Error in VEDriveResponseProcessor: the reply to {} for request ID {} is dropped after {} "
        "attempts: {}",
        head.reply.destination, head.reply.request_id, head.attempts, why);
    window_bytes_ -= head.reply.body.size();
    window_.pop_front();
    agent_metrics().replies_dropped.add();
}

void ReplyPipeline::send_window(std::unique_lock<std::mutex>& lock, platform::stomp::Connection* connection,
                                std::uint64_t generation) {
    sendable_ = false;
    if (retry_at_ && SteadyClock::now() < *retry_at_) return;
    retry_at_.reset();
    if (!connection || stopped_) return;
    // Only this thread changes the window, so `next` stays valid while the lock is let go for the write.
    while (InFlight* next = next_to_send(generation)) {
        // A reply resent after waiting behind a failed head has 0 attempts too, so sent_at tells
        // whether it was ever written.
        if (next->attempts == 0 && next->sent_at == SteadyClock::time_point{}) {
            agent_logger().info("Sending message to {}, correlation_id={}", next->reply.destination,
                                next->reply.correlation_id);
        }
        // With the lock open during the write, other threads can still queue replies and report
        // events; a receipt that arrives meanwhile waits in events_ for the next pump().
        lock.unlock();
        try {
            connection->send(next->reply.destination, next->reply.body,
                             {{"correlation-id", next->reply.correlation_id}, {"receipt", next->receipt_id}});
        } catch (const platform::stomp::NotConnected&) {
            // sent_on does not name this generation yet, so lost() will not charge this reply for
            // it.
            lock.lock();
            return;  // the loss is reported by its connection; the window goes out again on the next one
        }
        lock.lock();
        next->sent_on = generation;
        next->sent_at = SteadyClock::now();
    }
    sendable_ = true;
}

ReplyPipeline::InFlight* ReplyPipeline::next_to_send(std::uint64_t generation) {
    // Covers replies marked 0 and those marked with an older generation. They go before the queue,
    // which keeps the order.
    const auto unsent = std::find_if(window_.begin(), window_.end(),
                                     [&](const InFlight& in_flight) { return in_flight.sent_on != generation; });
    if (unsent != window_.end()) return &*unsent;
    if (queued_.empty() || stopped_) return nullptr;
    const std::size_t size = queued_.front().body.size();
    if (!window_.empty() &&
        (window_.size() >= settings_.window_replies || window_bytes_ + size > settings_.window_bytes)) {
        return nullptr;
    }
    // push_back on a deque leaves pointers to its other elements valid. The receipt ID is made
    // once, here, and every resend reuses it.
    window_.push_back(InFlight{std::move(queued_.front()), new_uuid(), 0, 0, {}});
    queued_.pop_front();
    queued_bytes_ -= size;
    window_bytes_ += size;
    // Waiters hold replies of different sizes, so waking just one could pick one that still does
    // not fit while another would.
    room_.notify_all();
    return &window_.back();
}

bool ReplyPipeline::window_full() const {
    return !window_.empty() && (window_.size() >= settings_.window_replies || window_bytes_ >= settings_.window_bytes);
}

SteadyClock::time_point ReplyPipeline::wake_at(SteadyClock::time_point until) const {
    // Without these two bounds the wait could outlast the back-off or the head's receipt deadline;
    // later replies need none, as only the head times out.
    if (retry_at_) until = std::min(until, *retry_at_);
    if (!window_.empty() && window_.front().sent_on != 0) {
        until = std::min(until, window_.front().sent_at + settings_.receipt_timeout);
    }
    return until;
}

}  // namespace lumora::run_agent
