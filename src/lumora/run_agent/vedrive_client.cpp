/*
 * Carries requests from the broker to commands and their replies back, with queues between the
 * threads. The receiver side only pushes messages and receipts; one worker acknowledges and
 * executes requests, the other sends replies and waits for receipts. The stopped_ flag ends
 * reconnecting and backoff waits, while is_running_ ends the worker loops. Each connection has a
 * generation number, by which late events from a replaced connection are recognised. Shutdown
 * marks the channel stopped before disconnecting, so the loss does not start a reconnect.
 */
#include "lumora/run_agent/vedrive_client.hpp"

#include <cmath>

#include <boost/asio/post.hpp>
#include <fmt/format.h>


#include "lumora/run_agent/broker_connection.hpp"
#include "lumora/run_agent/client.hpp"
#include "lumora/run_agent/commands/command.hpp"
#include "lumora/run_agent/commands/command_factory.hpp"
#include "lumora/run_agent/logging_setup.hpp"
#include "lumora/run_agent/vedrive_listener.hpp"
#include "lumora/run_agent/vedrive_records.hpp"
#include "lumora/utils/ssl_context.hpp"
#include "platform/log/loggers.hpp"
#include "platform/msgpack/codec.hpp"
#include "platform/system/thread_name.hpp"

namespace lumora::run_agent {

namespace msgpack = platform::msgpack;
namespace stomp = platform::stomp;
using namespace std::chrono_literals;

namespace {

spdlog::logger& logger() {
    static const auto instance = platform::log::get_logger(AGENT_LOGGER);
    return *instance;
}

}  // namespace

// The initialisers build on each other: queue_name_ reads the member agent_id_, since the
// parameter has been moved from, and username_ falls back to queue_name_. The members must stay
// declared in that order.
VEDriveClient::VEDriveClient(std::shared_ptr<const Client> client,
                             std::shared_ptr<const commands::CommandFactory> command_factory,
                             boost::asio::io_context& event_loop, std::string agent_id,
                             std::optional<std::string> username, ChannelTiming timing)
    : client_(std::move(client)),
      command_factory_(std::move(command_factory)),
      event_loop_(event_loop),
      agent_id_(std::move(agent_id)),
      queue_name_(agent_queue_name(agent_id_)),
      username_(username.value_or(queue_name_)),
      timing_(timing) {}

// Both flags are set first so that loops and pauses end before the joins below wait for them. The
// threads use this object's members, so they must be gone before those are destroyed.
VEDriveClient::~VEDriveClient() {
    is_running_ = false;
    mark_stopped();
    try {
        disconnect();
    } catch (...) {
        platform::log::log_exception(logger(), spdlog::level::err, "Failed to disconnect when stopping vedrive connection");
    }
    shut_down_threads();
    close_connection();
}

void VEDriveClient::start() {
    connect();
    // Taken only after connect(), because stop() needs this lock too and may run on a receiver
    // thread meanwhile. stop() sets stopped_ before locking, so either the check below sees it or
    // stop() finds both workers stored.
    std::lock_guard lock(threads_mutex_);
    if (stopped_) return;  // stopped while connecting, e.g. because the agent queue is gone
    // Must precede the workers: their loops test it first and would end at once.
    is_running_ = true;
    response_thread_ = start_worker("VEDriveResponseProcessor", &VEDriveClient::process_responses);
    message_thread_ = start_worker("VEDriveMessageProcessor", &VEDriveClient::process_messages);
}

// A std::thread has no timed join, so the promise signals that the body has returned and
// wait_for_worker() can wait on the future with a limit.
VEDriveClient::Worker VEDriveClient::start_worker(const char* name, void (VEDriveClient::*body)()) {
    std::promise<void> done;
    Worker worker;
    worker.finished = done.get_future();
    worker.thread = std::thread([this, name, body, done = std::move(done)]() mutable {
        platform::system::name_this_thread(name);
        (this->*body)();
        done.set_value();
    });
    return worker;
}

void VEDriveClient::stop() {
    mark_stopped();
    {
        // Under the lock that start() holds while it starts the workers, so that none outlives this.
        std::lock_guard lock(threads_mutex_);
        is_running_ = false;
    }
    try {
        // Runs without threads_mutex_ held; it also sets disconnecting_, which keeps
        // on_disconnected() from reconnecting.
        disconnect();
    } catch (...) {
        platform::log::log_exception(logger(), spdlog::level::err, "Failed to disconnect when stopping vedrive connection");
    }
    {
        // The waits follow one another, so with the default of 10 seconds each this can block for
        // about 20 seconds.
        std::lock_guard lock(threads_mutex_);
        wait_for_worker(response_thread_);
        wait_for_worker(message_thread_);
    }
    // Captures the loop rather than this, so the handler stays valid if the client is destroyed
    // before it runs.
    boost::asio::post(event_loop_, [&loop = event_loop_] { loop.stop(); });
}

void VEDriveClient::close_connection() {
    {
        // A reconnect loop still running on a receiver thread ends at once now; wait for it to let go.
        std::lock_guard reconnecting(reconnect_mutex_);
    }
    std::shared_ptr<stomp::Connection> last;
    {
        std::lock_guard lock(connection_mutex_);
        // Moved out under the lock but released after it: the receiver thread may itself need
        // connection_mutex_ in on_disconnected(), and joining it with the lock held could
        // deadlock.
        last = std::move(connection_);
    }
    // Dropping the last reference joins the receiver thread.
}

void VEDriveClient::wait_for_worker(std::optional<Worker>& worker) {
    if (!worker) return;
    if (worker->finished.wait_for(timing_.thread_stop_wait) == std::future_status::ready) {
        worker->thread.join();
    } else {
        // Busy with a procedure or a reply: it ends on its own, at the latest with the process.
        lingering_.push_back(std::move(worker->thread));
    }
    // By now the thread is joined or moved away; destroying a joinable std::thread would terminate
    // the process.
    worker.reset();
}

// Unlike wait_for_worker(), this joins without a time limit, so the destructor blocks until a
// command still executing has returned.
void VEDriveClient::shut_down_threads() {
    std::lock_guard lock(threads_mutex_);
    for (auto* worker : {&response_thread_, &message_thread_}) {
        if (*worker) lingering_.push_back(std::move((*worker)->thread));
        worker->reset();
    }
    for (auto& thread : lingering_) {
        if (thread.joinable()) thread.join();
    }
    lingering_.clear();
}

void VEDriveClient::connect() {
    disconnecting_ = false;
    // The TLS context is created once and kept for later reconnects, whereas the connection
    // options are built anew on each call.
    if (client_->is_ssl() && !tls_context_) {
        tls_context_ = utils::create_ssl_context(client_->verify_ssl(), client_->certificate());
    }
    stomp::ConnectionOptions options = broker_connection_options(*client_, tls_context_.get(), username_);

    std::shared_ptr<stomp::Connection> connection;
    std::shared_ptr<stomp::Connection> replaced;
    {
        std::lock_guard lock(connection_mutex_);
        if (stopped_) throw stomp::ConnectFailed("The broker channel was stopped");
        // The generation and connection_ change under one lock, so acknowledge() sees a matching
        // pair. Once generation 2 is current, a loss reported by generation 1 is ignored.
        const std::uint64_t generation = ++connection_generation_;
        connection = std::make_shared<stomp::Connection>(std::move(options),
                                                         std::make_shared<VEDriveListener>(*this, generation));
        replaced = std::exchange(connection_, connection);
    }
    replaced.reset();  // outside the lock: closing it may wait for its receiver thread
    connection->connect();
    connection->subscribe(queue_name_, "1", "client-individual");
}

void VEDriveClient::disconnect(bool attempt_reconnect) {
    if (!attempt_reconnect) disconnecting_ = true;
    // The local shared_ptr keeps the connection alive during the call without holding
    // connection_mutex_.
    if (const auto connection = current_connection()) connection->disconnect();
}

std::shared_ptr<stomp::Connection> VEDriveClient::current_connection() const {
    std::lock_guard lock(connection_mutex_);
    return connection_;
}

void VEDriveClient::on_message(std::string body, std::string reply_to, std::string correlation_id,
                               std::string message_id, std::uint64_t connection_generation) {
    message_queue_.push(Request{std::move(body), std::move(reply_to), std::move(correlation_id), std::move(message_id),
                                connection_generation});
}

void VEDriveClient::on_receipt(std::string receipt_id) {
    receipt_queue_.push(std::move(receipt_id));
}

void VEDriveClient::on_disconnected(std::uint64_t connection_generation) {
    {
        std::lock_guard lock(connection_mutex_);
        // Only the loss of the current connection matters; an older one was replaced on purpose.
        if (connection_generation != connection_generation_) return;
    }
    if (disconnecting_ || stopped_) return;
    std::lock_guard reconnecting(reconnect_mutex_);
    // Checked again because stop() may have come while this thread waited for reconnect_mutex_.
    if (stopped_) return;
    logger().error("webstomp connection lost, attempting to reconnect");
    while (!stopped_) {
        try {
            connect();
            if (stopped_) disconnect();  // stop() came while this connection was being made
            return;
        } catch (...) {
            if (stopped_) return;
            platform::log::log_exception(logger(), spdlog::level::err, "Failed to connect to server");
        }
        // The result can be ignored: a stop cuts the pause short and the loop condition then ends
        // the loop.
        pause(timing_.reconnect_wait);
    }
}

void VEDriveClient::on_error(const stomp::Frame& frame) {
    logger().error("Received error frame: {}", stomp::describe(frame, true));
    const std::string* message = frame.header("message");
    if (message && *message == "not_found") {
        logger().error(
            "The agent queue no longer exists on the server, probably because this agent has been deleted. "
            "Shutting down.");
        stop();
        return;
    }
    // Leaves disconnecting_ untouched, so the loss that follows is handled as unexpected and leads
    // to a reconnect.
    disconnect(true);
}

void VEDriveClient::send_result(const std::string& destination, const msgpack::Value& request_id,
                                const std::string& correlation_id, msgpack::Map details, bool progress) {
    // Only queues the reply; a failure to send it shows up in the response worker's log, not at
    // the caller.
    response_queue_.push(Reply{make_result_record(request_id, std::move(details), progress), destination, correlation_id});
}

void VEDriveClient::send_error(const msgpack::Value& msg, const std::string& destination,
                               const std::string& correlation_id, const std::string& error) {
    response_queue_.push(Reply{make_error_record(msg, error), destination, correlation_id});
}

void VEDriveClient::process_messages() {
    while (is_running_) {
        // An empty result after queue_poll brings the loop back to is_running_, so an idle worker
        // notices a stop within about one second by default.
        std::optional<Request> request = message_queue_.pop_for(timing_.queue_poll);
        if (!request) continue;
        try {
            logger().info("Received message ID {} for correlation ID {}, replying to {}", request->message_id,
                          request->correlation_id, request->reply_to);
            // Acknowledged before decoding and execution, so a request that is malformed or fails
            // is not delivered again. Failures here or in decoding are only logged; later ones are
            // answered with an error, since the record is then known.
            acknowledge(*request);
            const msgpack::Value record = msgpack::decode(request->body);
            try {
                handle_request(record, *request);
            } catch (...) {
                platform::log::log_exception(logger(), spdlog::level::err, "Error handling vedrive message");
                send_error(record, request->reply_to, request->correlation_id,
                           commands::failure_text(std::current_exception()));
            }
        } catch (...) {
            platform::log::log_exception(logger(), spdlog::level::err, "Error in VEDriveMessageProcessor");
        }
    }
}

void VEDriveClient::acknowledge(const Request& request) {
    if (request.message_id.empty()) {
        throw stomp::StompError("The message has no message-id header and cannot be acknowledged");
    }
    std::shared_ptr<stomp::Connection> connection;
    {
        std::lock_guard lock(connection_mutex_);
        // An acknowledgement on a later connection would be refused or would name another message; the
        // broker delivers an unacknowledged one again anyway.
        if (request.connection_generation != connection_generation_) {
            throw stomp::NotConnected(fmt::format(
                "Message {} arrived on an earlier broker connection and cannot be acknowledged", request.message_id));
        }
        connection = connection_;
    }
    // close_connection() empties connection_ without changing the generation, so a matching
    // generation can still meet a null pointer.
    if (!connection) throw stomp::NotConnected("No broker connection");
    connection->ack(request.message_id);
    // Checked after the ack, so an unanswerable message leaves the queue; the throw keeps it from
    // being executed.
    if (request.reply_to.empty()) {
        throw stomp::StompError(fmt::format("Message {} has no reply-to header: it cannot be answered", request.message_id));
    }
}

void VEDriveClient::handle_request(const msgpack::Value& record, const Request& request) {
    const msgpack::Value& request_id = commands::required_entry(record, "request_id");
    if (request_ids_.contains(request_id)) {
        logger().warn("Received duplicate request ID {}, discarding", msgpack::describe(request_id));
        return;
    }
    // Recorded before the command is created, so a repeat of a request that failed is discarded as
    // well, and without a reply.
    request_ids_.add(request_id);
    const auto command = command_factory_->create(*this, record, request.reply_to, request.correlation_id);
    logger().info("Executing command {}", command->to_string());
    command->execute();
}

void VEDriveClient::process_responses() {
    // Replies still queued when is_running_ turns false are not sent.
    while (is_running_) {
        std::optional<Reply> reply = response_queue_.pop_for(timing_.queue_poll);
        if (!reply) continue;
        try {
            send_message(reply->record, reply->destination, reply->correlation_id);
        } catch (...) {
            platform::log::log_exception(logger(), spdlog::level::err, "Error in VEDriveResponseProcessor");
        }
    }
}

void VEDriveClient::send_message(const msgpack::Value& message, const std::string& destination,
                                 const std::string& correlation_id, int max_attempts,
                                 std::optional<double> backoff_factor) {
    logger().info("Sending message to {}, correlation_id={}", destination, correlation_id);
    // All attempts share one receipt ID, so a late receipt for the first attempt also satisfies
    // the wait of the second.
    const std::string receipt_id = new_uuid();
    const std::string body = msgpack::encode(message);
    const double factor = backoff_factor.value_or(timing_.backoff_factor);
    for (int attempt = 0; attempt < max_attempts; ++attempt) {
        try {
            // Fetched anew for each attempt, so a retry uses the connection that a reconnect has
            // put in place.
            const auto connection = current_connection();
            if (!connection) throw stomp::NotConnected("No broker connection");
            connection->send(destination, body, {{"correlation-id", correlation_id}, {"receipt", receipt_id}});
            wait_for_receipt(receipt_id);
            return;
        } catch (...) {
            platform::log::log_exception(logger(), spdlog::level::err, "Failed to send STOMP message");
            if (attempt + 1 >= max_attempts) throw;
        }
        // With factor 1 the waits are 1, 2, 4 and so on up to 256 seconds: ten attempts have nine
        // waits, 511 seconds in total. The attempt counter starts at 0, hence the + 2 when the log
        // names the next attempt.
        const double wait_seconds = factor * std::pow(2.0, attempt);
        logger().info("Retrying message in {:g} seconds (attempt {})", wait_seconds, attempt + 2);
        if (!pause(std::chrono::milliseconds(std::llround(wait_seconds * 1000)))) {
            throw stomp::StompError(fmt::format("The broker channel stopped before the reply to {} was sent", destination));
        }
    }
}

void VEDriveClient::wait_for_receipt(const std::string& receipt_id) {
    // Fixed once for the whole wait, so skipped receipts do not extend it.
    const auto deadline = std::chrono::steady_clock::now() + timing_.receipt_timeout;
    while (true) {
        std::optional<std::string> received = receipt_queue_.pop_until(deadline);
        if (!received) throw stomp::StompError("Timed out waiting for STOMP receipt");
        if (*received == receipt_id) return;
        // A late receipt of an earlier reply (or of an earlier attempt of this one). Sending this reply
        // again for it would deliver it twice and leave another stale receipt for the next reply, so it
        // is skipped and the wait for this reply's own receipt goes on.
        logger().warn("Invalid STOMP receipt, expected {}, got {}", receipt_id, *received);
    }
}

void VEDriveClient::mark_stopped() {
    {
        // stopped_ is atomic, yet it is set under the mutex: otherwise the change could fall
        // between the check in pause() and its sleep, and the wake-up would be lost.
        std::lock_guard lock(pause_mutex_);
        stopped_ = true;
    }
    pause_cv_.notify_all();
}

bool VEDriveClient::pause(std::chrono::milliseconds duration) {
    std::unique_lock lock(pause_mutex_);
    // wait_for returns the predicate's value, true when stopped, hence the negation. If the
    // channel is already stopped, it returns false without sleeping.
    return !pause_cv_.wait_for(lock, duration, [this] { return stopped_.load(); });
}

}  // namespace lumora::run_agent
