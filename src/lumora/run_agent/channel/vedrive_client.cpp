#include "lumora/run_agent/channel/vedrive_client.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>
#include <string_view>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <fmt/format.h>

#include "lumora/iam/auth/token/token_manager.hpp"
#include "lumora/run_agent/channel/broker_connection.hpp"
#include "lumora/run_agent/channel/vedrive_listener.hpp"
#include "lumora/run_agent/channel/vedrive_records.hpp"
#include "lumora/run_agent/commands/command.hpp"
#include "lumora/run_agent/commands/command_factory.hpp"
#include "lumora/run_agent/common/agent_logger.hpp"
#include "lumora/run_agent/endpoint/client.hpp"
#include "platform/log/loggers.hpp"
#include "platform/memory/free_memory.hpp"
#include "platform/msgpack/codec.hpp"
#include "platform/system/thread_name.hpp"
#include "platform/tls/client_context.hpp"

namespace lumora::run_agent {

namespace msgpack = platform::msgpack;
namespace stomp = platform::stomp;
using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

namespace {

// The connection a reply was sent on ended before its receipt came: it goes out again on the next one.
class ConnectionLost : public stomp::NotConnected {
public:
    using stomp::NotConnected::NotConnected;
};

// The broker refused a reply for good: sending it again would be refused again.
class ReplyRefused : public stomp::StompError {
public:
    using stomp::StompError::StompError;
};

// stop() came while a reply was on its way.
class ChannelStopped : public stomp::StompError {
public:
    using stomp::StompError::StompError;
};

// An error frame that answers a SEND which no resend can fix: a destination the broker does not take, or
// access refused for a reason other than an expired token (which the next connection renews).
bool is_final_refusal(const stomp::Frame& frame) {
    const std::string message = frame.header_or("message", "");
    if (message == "Invalid destination") return true;
    return message == "access_refused" && frame.body.find("expired") == std::string::npos;
}

// The broker's destination kinds, each followed by a name.
bool is_destination(std::string_view text) {
    static constexpr std::array<std::string_view, 6> prefixes = {"/queue/",     "/topic/",      "/exchange/",
                                                                 "/amq/queue/", "/temp-queue/", "/reply-queue/"};
    return std::any_of(prefixes.begin(), prefixes.end(), [&](std::string_view prefix) {
        return text.size() > prefix.size() && text.starts_with(prefix);
    });
}

std::string request_id_of(const msgpack::Value& record) {
    const msgpack::Value* request_id = record.find("request_id");
    return request_id ? msgpack::describe(*request_id) : "(none)";
}

// After a message or reply this large, the memory it took is handed back to the system.
constexpr std::size_t LARGE_MESSAGE = 1024 * 1024;

std::chrono::milliseconds seconds_to_wait(double seconds) {
    return std::chrono::milliseconds(std::llround(seconds * 1000));
}

}  // namespace

VEDriveClient::VEDriveClient(std::shared_ptr<const Client> client,
                             std::shared_ptr<const commands::CommandFactory> command_factory,
                             boost::asio::io_context& event_loop, std::string agent_id,
                             std::optional<std::string> username, ChannelSettings settings)
    : client_(std::move(client)),
      command_factory_(std::move(command_factory)),
      event_loop_(event_loop),
      agent_id_(std::move(agent_id)),
      queue_name_(agent_queue_name(agent_id_)),
      username_(username.value_or(queue_name_)),
      settings_(settings) {}

VEDriveClient::~VEDriveClient() {
    is_running_ = false;
    mark_stopped();
    try {
        disconnect();
    } catch (...) {
        platform::log::log_exception(agent_logger(), spdlog::level::err,
                                     "Failed to disconnect when stopping vedrive connection");
    }
    shut_down_threads();
    close_connection();
}

void VEDriveClient::start() {
    connect();
    std::lock_guard lock(threads_mutex_);
    if (stopped()) return;  // stopped while connecting, e.g. because the agent queue is gone
    is_running_ = true;
    response_thread_ = start_worker("VEDriveResponseProcessor", &VEDriveClient::process_responses);
    message_thread_ = start_worker("VEDriveMessageProcessor", &VEDriveClient::process_messages);
}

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
        disconnect();
    } catch (...) {
        platform::log::log_exception(agent_logger(), spdlog::level::err,
                                     "Failed to disconnect when stopping vedrive connection");
    }
    {
        std::lock_guard lock(threads_mutex_);
        wait_for_worker(response_thread_);
        wait_for_worker(message_thread_);
    }
    boost::asio::post(event_loop_, [&loop = event_loop_] { loop.stop(); });
}

void VEDriveClient::close_connection() {
    {
        // A reconnect loop or a renewal still running ends at once now; wait for them to let go.
        std::lock_guard reconnecting(reconnect_mutex_);
        std::lock_guard connecting(connect_mutex_);
    }
    std::shared_ptr<stomp::Connection> last;
    {
        std::lock_guard lock(connection_mutex_);
        last = std::move(connection_);
    }
    // Dropping the last reference joins the receiver thread.
}

void VEDriveClient::wait_for_worker(std::optional<Worker>& worker) {
    if (!worker) return;
    if (worker->finished.wait_for(settings_.thread_stop_wait) == std::future_status::ready) {
        worker->thread.join();
    } else {
        // Busy with a procedure: it ends on its own, at the latest with the process.
        lingering_.push_back(std::move(worker->thread));
    }
    worker.reset();
}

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

stomp::ConnectionOptions VEDriveClient::connection_options(std::optional<TokenLife>& token) {
    if (client_->is_ssl() && !tls_context_) {
        tls_context_ = platform::tls::create_ssl_context(client_->verify_ssl(), client_->certificate());
    }
    stomp::ConnectionOptions options = broker_connection_options(*client_, tls_context_.get(), username_);
    options.passcode_source = [this, &token] { return fresh_passcode(token); };
    options.max_message_size = settings_.max_message_size;
    return options;
}

std::string VEDriveClient::fresh_passcode(std::optional<TokenLife>& token) {
    const auto fetched = SteadyClock::now();
    iam::AccessToken access = client_->token_manager()->valid_access_token(ROLLOVER_MARGIN, stop_source_.get_token());
    if (access.expires_in < MIN_TOKEN_VALIDITY) {
        throw stomp::ConnectFailed(fmt::format(
            "The identity server's access token expires in {:.0f} s, too soon to log in to the broker with it",
            access.expires_in));
    }
    token = TokenLife{fetched + seconds_to_wait(access.expires_in), access.lifetime};
    return std::move(access.value);
}

void VEDriveClient::connect() {
    std::lock_guard one_at_a_time(connect_mutex_);
    disconnecting_ = false;
    std::optional<TokenLife> token;
    std::shared_ptr<stomp::Connection> connection;
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(connection_mutex_);
        if (stopped()) throw stomp::ConnectFailed("The broker channel was stopped");
        generation = ++last_generation_;
        connection = std::make_shared<stomp::Connection>(connection_options(token),
                                                         std::make_shared<VEDriveListener>(*this, generation));
        connecting_ = connection;
    }
    try {
        connection->connect();
    } catch (...) {
        std::lock_guard lock(connection_mutex_);
        connecting_.reset();
        throw;
    }
    std::shared_ptr<stomp::Connection> replaced;
    {
        std::lock_guard lock(connection_mutex_);
        connecting_.reset();
        if (stopped()) throw stomp::ConnectFailed("The broker channel was stopped");
        // A loss before this point went unnoticed by on_disconnected (the connection was not current yet).
        if (!connection->is_connected())
            throw stomp::ConnectFailed("The broker closed the connection right after CONNECTED");
        replaced = std::exchange(connection_, connection);
        connection_generation_ = generation;
        rollover_at_.reset();
        if (token) rollover_at_ = token->expires - seconds_to_wait(std::min(ROLLOVER_MARGIN, token->lifetime / 10));
    }
    connection->subscribe(queue_name_, "1", "client-individual");
    {
        std::lock_guard lock(connection_mutex_);
        subscribed_generation_ = generation;
    }
    state_changed_.notify_all();
    if (replaced) replaced->disconnect();
    replaced.reset();  // outside the lock: closing it may wait for its receiver thread
}

void VEDriveClient::disconnect(bool attempt_reconnect) {
    if (!attempt_reconnect) disconnecting_ = true;
    std::shared_ptr<stomp::Connection> current;
    std::shared_ptr<stomp::Connection> connecting;
    {
        std::lock_guard lock(connection_mutex_);
        current = connection_;
        connecting = connecting_;
    }
    if (current) current->disconnect();
    if (connecting) connecting->disconnect();
}

std::pair<std::shared_ptr<stomp::Connection>, std::uint64_t> VEDriveClient::current_connection() const {
    std::lock_guard lock(connection_mutex_);
    // The broker ends a connection after an error frame: what is sent on it meanwhile may be taken or not.
    if (connection_generation_ == broken_generation_) return {nullptr, connection_generation_};
    return {connection_, connection_generation_};
}

void VEDriveClient::on_message(std::string body, std::string reply_to, std::string correlation_id,
                               std::string message_id, std::uint64_t connection_generation,
                               std::optional<std::size_t> dropped_body_size) {
    message_queue_.push(Request{std::move(body), std::move(reply_to), std::move(correlation_id), std::move(message_id),
                                connection_generation, dropped_body_size});
}

void VEDriveClient::on_receipt(std::string receipt_id) {
    reply_events_.push(ReplyEvent{ReplyEvent::Kind::receipt, std::move(receipt_id), 0});
}

void VEDriveClient::on_disconnected(std::uint64_t connection_generation) {
    reply_events_.push(ReplyEvent{ReplyEvent::Kind::connection_lost, {}, connection_generation});
    {
        std::lock_guard lock(connection_mutex_);
        // Only the loss of the current connection matters; an older one was replaced on purpose.
        if (connection_generation != connection_generation_) return;
    }
    if (disconnecting_ || stopped()) return;
    std::lock_guard reconnecting(reconnect_mutex_);
    if (stopped()) return;
    agent_logger().error("webstomp connection lost, attempting to reconnect");
    while (!stopped()) {
        {
            std::lock_guard lock(connection_mutex_);
            if (connection_generation != connection_generation_) return;  // a renewal got there first
        }
        try {
            connect();
            if (stopped()) disconnect();  // stop() came while this connection was being made
            return;
        } catch (...) {
            if (stopped()) return;
            platform::log::log_exception(agent_logger(), spdlog::level::err, "Failed to connect to server");
        }
        pause(settings_.reconnect_wait);
    }
}

void VEDriveClient::on_error(const stomp::Frame& frame, std::uint64_t connection_generation) {
    agent_logger().error("Received error frame: {}", stomp::describe(frame, true));
    const std::string* message = frame.header("message");
    if (message && *message == "not_found") {
        agent_logger().error(
            "The agent queue no longer exists on the server, probably because this agent has been deleted. "
            "Shutting down.");
        stop();
        return;
    }
    {
        std::lock_guard lock(connection_mutex_);
        broken_generation_ = connection_generation;
    }
    if (is_final_refusal(frame)) {
        reply_events_.push(ReplyEvent{ReplyEvent::Kind::refused,
                                      fmt::format("{}: {}", frame.header_or("message", ""), frame.body),
                                      connection_generation});
    }
    disconnect(true);
}

void VEDriveClient::send_result(const std::string& destination, const msgpack::Value& request_id,
                                const std::string& correlation_id, msgpack::Map details, bool progress) {
    response_queue_.push(
        Reply{make_result_record(request_id, std::move(details), progress), destination, correlation_id});
}

void VEDriveClient::send_error(const msgpack::Value& msg, const std::string& destination,
                               const std::string& correlation_id, const std::string& error) {
    response_queue_.push(Reply{make_error_record(msg, error), destination, correlation_id});
}

void VEDriveClient::process_messages() {
    while (is_running_) {
        std::optional<Request> request = message_queue_.pop_for(settings_.queue_poll);
        if (!request) continue;
        const bool large = request->body.size() >= LARGE_MESSAGE;
        try {
            agent_logger().info("Received message ID {} for correlation ID {}, replying to {}", request->message_id,
                                request->correlation_id, request->reply_to);
            if (!acknowledge(*request)) continue;
            if (!is_destination(request->reply_to)) {
                throw stomp::StompError(
                    fmt::format("Message {} has no reply-to destination ('{}'): it cannot be answered",
                                request->message_id, request->reply_to));
            }
            if (request->dropped_body_size) {
                refuse_oversized(*request);
                continue;
            }
            const msgpack::Value record = msgpack::decode(request->body);
            try {
                handle_request(record, *request);
            } catch (...) {
                platform::log::log_exception(agent_logger(), spdlog::level::err, "Error handling vedrive message");
                send_error(record, request->reply_to, request->correlation_id,
                           commands::failure_text(std::current_exception()));
            }
        } catch (...) {
            platform::log::log_exception(agent_logger(), spdlog::level::err, "Error in VEDriveMessageProcessor");
        }
        request.reset();
        if (large) platform::memory::return_free_memory();
    }
}

void VEDriveClient::refuse_oversized(const Request& request) {
    const std::string failure = fmt::format("The message of {} bytes exceeds the limit of {} bytes and was not run",
                                            *request.dropped_body_size, settings_.max_message_size);
    agent_logger().error("Message {} for correlation ID {}: {}", request.message_id, request.correlation_id, failure);
    // Its request ID and procedure were in the body, which was not kept.
    send_error(msgpack::Value(msgpack::Map{{"request_id", msgpack::Value()}, {"procedure", ""}}), request.reply_to,
               request.correlation_id, failure);
}

bool VEDriveClient::acknowledge(const Request& request) {
    if (request.message_id.empty()) {
        throw stomp::StompError("The message has no message-id header and cannot be acknowledged");
    }
    const auto [connection, generation] = current_connection();
    // An acknowledgement on a later connection would be refused or would name another message.
    if (request.connection_generation != generation) {
        agent_logger().info("Message {} arrived on an earlier broker connection; the broker delivers it again",
                            request.message_id);
        return false;
    }
    if (!connection) throw stomp::NotConnected("No broker connection");
    connection->ack(request.message_id);
    return true;
}

void VEDriveClient::handle_request(const msgpack::Value& record, const Request& request) {
    const msgpack::Value& request_id = commands::required_entry(record, "request_id");
    if (request_ids_.contains(request_id)) {
        agent_logger().warn("Received duplicate request ID {}, discarding", msgpack::describe(request_id));
        return;
    }
    request_ids_.add(request_id);
    const auto command = command_factory_->create(*this, record, request.reply_to, request.correlation_id);
    agent_logger().info("Executing command {}", command->to_string());
    command->execute();
}

void VEDriveClient::process_responses() {
    while (is_running_) {
        roll_over_if_due();
        std::optional<Reply> reply = response_queue_.pop_until(next_rollover_check());
        if (!reply) continue;
        std::size_t size = 0;
        try {
            size = send_message(reply->record, reply->destination, reply->correlation_id);
        } catch (const ChannelStopped&) {
            agent_logger().info("The broker channel stopped before the reply to {} was sent", reply->destination);
        } catch (...) {
            platform::log::log_exception(agent_logger(), spdlog::level::err, "Error in VEDriveResponseProcessor");
        }
        reply.reset();
        if (size >= LARGE_MESSAGE) platform::memory::return_free_memory();
    }
}

SteadyClock::time_point VEDriveClient::next_rollover_check() const {
    const auto poll = SteadyClock::now() + settings_.queue_poll;
    std::lock_guard lock(connection_mutex_);
    return rollover_at_ ? std::min(poll, *rollover_at_) : poll;
}

void VEDriveClient::roll_over_if_due() {
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(connection_mutex_);
        if (!rollover_at_ || SteadyClock::now() < *rollover_at_ || !connection_ || !connection_->is_connected()) return;
        generation = connection_generation_;
    }
    agent_logger().info("Renewing the broker connection before its access token expires");
    try {
        connect();
    } catch (...) {
        if (stopped()) return;
        platform::log::log_exception(agent_logger(), spdlog::level::warn, "Could not renew the broker connection");
        std::lock_guard lock(connection_mutex_);
        if (connection_generation_ == generation) rollover_at_ = SteadyClock::now() + settings_.reconnect_wait;
    }
}

std::size_t VEDriveClient::send_message(const msgpack::Value& message, const std::string& destination,
                                        const std::string& correlation_id, int max_attempts,
                                        std::optional<double> backoff_factor) {
    agent_logger().info("Sending message to {}, correlation_id={}", destination, correlation_id);
    const std::string receipt_id = new_uuid();
    const std::string body = msgpack::encode(message);
    const double factor = backoff_factor.value_or(settings_.backoff_factor);
    for (int attempt = 0; attempt < max_attempts; ++attempt) {
        std::uint64_t generation = 0;
        bool connection_lost = false;
        try {
            const auto [connection, current_generation] = current_connection();
            generation = current_generation;
            if (!connection) throw stomp::NotConnected("No broker connection");
            connection->send(destination, body, {{"correlation-id", correlation_id}, {"receipt", receipt_id}});
            wait_for_receipt(receipt_id, generation);
            return body.size();
        } catch (const ReplyRefused& refusal) {
            agent_logger().error("The broker refused the reply to {} for request ID {}, which is dropped: {}",
                                 destination, request_id_of(message), refusal.what());
            return body.size();
        } catch (const stomp::NotConnected&) {
            if (stopped()) throw ChannelStopped("The broker channel stopped");
            platform::log::log_exception(agent_logger(), spdlog::level::err, "Failed to send STOMP message");
            if (attempt + 1 >= max_attempts) throw;
            connection_lost = true;
        } catch (...) {
            if (stopped()) throw ChannelStopped("The broker channel stopped");
            platform::log::log_exception(agent_logger(), spdlog::level::err, "Failed to send STOMP message");
            if (attempt + 1 >= max_attempts) throw;
        }
        const double wait_seconds = factor * std::pow(2.0, attempt);
        bool waited;
        if (connection_lost) {
            agent_logger().info("Retrying message once the broker connection is back, within {:g} seconds (attempt {})",
                                wait_seconds, attempt + 2);
            waited = wait_for_connection_after(generation, seconds_to_wait(wait_seconds));
        } else {
            agent_logger().info("Retrying message in {:g} seconds (attempt {})", wait_seconds, attempt + 2);
            waited = pause(seconds_to_wait(wait_seconds));
        }
        if (!waited) throw ChannelStopped("The broker channel stopped");
    }
    throw std::invalid_argument(fmt::format("send_message to {} needs at least one attempt", destination));
}

void VEDriveClient::wait_for_receipt(const std::string& receipt_id, std::uint64_t connection_generation) {
    const auto deadline = SteadyClock::now() + settings_.receipt_timeout;
    while (true) {
        std::optional<ReplyEvent> event = reply_events_.pop_until(deadline);
        if (!event) throw stomp::StompError("Timed out waiting for STOMP receipt");
        switch (event->kind) {
            case ReplyEvent::Kind::receipt:
                if (event->text == receipt_id) return;
                // A late receipt of an earlier reply (or of an earlier attempt of this one). Sending this
                // reply again for it would deliver it twice and leave another stale receipt for the next
                // reply, so it is skipped and the wait for this reply's own receipt goes on.
                agent_logger().warn("Invalid STOMP receipt, expected {}, got {}", receipt_id, event->text);
                break;
            case ReplyEvent::Kind::connection_lost:
                if (event->connection_generation == connection_generation) {
                    throw ConnectionLost("The broker connection closed before the receipt came");
                }
                break;
            case ReplyEvent::Kind::refused:
                if (event->connection_generation == connection_generation) throw ReplyRefused(event->text);
                break;
            case ReplyEvent::Kind::stopped: throw ChannelStopped("The broker channel stopped");
        }
    }
}

void VEDriveClient::mark_stopped() {
    stop_source_.request_stop();  // wakes pause() and wait_for_connection_after() by itself
    reply_events_.push(ReplyEvent{ReplyEvent::Kind::stopped, {}, 0});
}

bool VEDriveClient::pause(std::chrono::milliseconds duration) {
    std::unique_lock lock(connection_mutex_);
    state_changed_.wait_for(lock, stop_source_.get_token(), duration, [] { return false; });
    return !stopped();
}

bool VEDriveClient::wait_for_connection_after(std::uint64_t connection_generation, std::chrono::milliseconds duration) {
    std::unique_lock lock(connection_mutex_);
    state_changed_.wait_for(lock, stop_source_.get_token(), duration,
                            [&] { return subscribed_generation_ > connection_generation; });
    return !stopped();
}

}  // namespace lumora::run_agent
