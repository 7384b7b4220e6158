#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "lumora/run_agent/channel/blocking_queue.hpp"
#include "lumora/run_agent/channel/request_id_window.hpp"
#include "lumora/run_agent/commands/reply_channel.hpp"
#include "platform/event_loop/io_context_fwd.hpp"
#include "platform/http/tls.hpp"
#include "platform/msgpack/value.hpp"
#include "platform/stomp/connection.hpp"

namespace lumora::run_agent {

class Client;
namespace commands {
class CommandFactory;
}

// The channel's waits and limits. The defaults are the product's; tests shorten them.
struct ChannelSettings {
    // How long one SEND waits for its receipt.
    std::chrono::milliseconds receipt_timeout{std::chrono::seconds(10)};
    // Pause between reconnect attempts after a lost connection.
    std::chrono::milliseconds reconnect_wait{std::chrono::seconds(10)};
    // How long each worker thread waits for work before checking whether the channel still runs.
    std::chrono::milliseconds queue_poll{std::chrono::seconds(1)};
    // How long stop() waits for each worker thread (a stop must end the agent within two seconds).
    std::chrono::milliseconds thread_stop_wait{std::chrono::seconds(1)};
    // Waits between send attempts are backoff_factor x 2^attempt seconds.
    double backoff_factor = 1.0;
    // A larger request is acknowledged, logged and answered with an ERROR, without being kept or run.
    std::size_t max_message_size = 64 * 1024 * 1024;
};

// The broker channel: one STOMP connection over a WebSocket to the server's broker, subscribed to the
// agent's queue. Requests are acknowledged, de-duplicated and run one at a time on the
// "VEDriveMessageProcessor" thread; replies leave one at a time, each confirmed by a receipt, from the
// "VEDriveResponseProcessor" thread. Every connection logs in with a token fetched once its socket is open.
// The broker checks a connection's token only when it first publishes, so the reply thread renews the
// connection shortly before its token expires, between two replies. A lost connection is re-established
// on the receiver thread of the one that ended, and a reply that was waiting for its receipt goes out again
// as soon as the new one stands; a reply the broker refuses for good (a bad destination) is dropped. An
// error frame saying the agent's queue is gone stops the channel and the event loop.
class VEDriveClient : public commands::ReplyChannel {
public:
    static constexpr int MAX_ATTEMPTS = 10;
    // A token with less than this many seconds left is never sent.
    static constexpr double MIN_TOKEN_VALIDITY = 10;
    // The connection is renewed this long before its token expires, or a tenth of the token's lifetime
    // before when that is shorter.
    static constexpr double ROLLOVER_MARGIN = 30;

    VEDriveClient(std::shared_ptr<const Client> client, std::shared_ptr<const commands::CommandFactory> command_factory,
                  boost::asio::io_context& event_loop, std::string agent_id,
                  std::optional<std::string> username = std::nullopt, ChannelSettings settings = {});
    // Stops the channel if it still runs (without touching the event loop) and waits for its threads.
    ~VEDriveClient() override;
    VEDriveClient(const VEDriveClient&) = delete;
    VEDriveClient& operator=(const VEDriveClient&) = delete;

    // Connects and subscribes (a failure reaches the caller), then starts the two worker threads.
    void start();
    // Ends the worker threads (waiting for each at most thread_stop_wait), disconnects and asks the event
    // loop to stop. Callable from any thread but the two worker threads, also from a listener callback.
    void stop();
    // After stop(): waits until the broker connection is closed and its receiver thread has ended, so that
    // nothing of the channel still runs (and logs) while the process exits. Not from a listener callback.
    void close_connection();

    // Opens a new connection, logs in with an access token fetched once the socket is open, makes it the
    // current one and subscribes to the agent queue with client-individual acknowledgement; then closes the
    // connection it replaced (whose unacknowledged messages the broker delivers again on the new one).
    void connect();
    // Unless `attempt_reconnect`, marks the loss as asked for; then closes the current connection and any
    // being made.
    void disconnect(bool attempt_reconnect = false);

    // Listener hand-overs; `connection_generation` names the connection the frame came on.
    void on_message(std::string body, std::string reply_to, std::string correlation_id, std::string message_id,
                    std::uint64_t connection_generation, std::optional<std::size_t> dropped_body_size = std::nullopt);
    void on_receipt(std::string receipt_id);
    // The reconnect loop, on the receiver thread of the connection that ended.
    void on_disconnected(std::uint64_t connection_generation);
    void on_error(const platform::stomp::Frame& frame, std::uint64_t connection_generation);

    void send_result(const std::string& destination, const platform::msgpack::Value& request_id,
                     const std::string& correlation_id, platform::msgpack::Map details, bool progress = false) override;
    void send_error(const platform::msgpack::Value& msg, const std::string& destination,
                    const std::string& correlation_id, const std::string& error) override;

    // Sends one record with a receipt request, retrying with exponential backoff (after a lost connection, as
    // soon as the next one stands); throws the last failure after `max_attempts`. A record the broker
    // refuses for good is logged and dropped. Returns the size of the encoded record. Runs on the reply thread.
    std::size_t send_message(const platform::msgpack::Value& message, const std::string& destination,
                             const std::string& correlation_id, int max_attempts = MAX_ATTEMPTS,
                             std::optional<double> backoff_factor = std::nullopt);

    void process_messages();
    void process_responses();

    const std::string& agent_id() const { return agent_id_; }
    const std::string& username() const { return username_; }
    bool is_running() const { return is_running_; }

private:
    struct Request {
        std::string body;
        std::string reply_to;
        std::string correlation_id;
        std::string message_id;
        std::uint64_t connection_generation = 0;
        std::optional<std::size_t> dropped_body_size;  // the body was over the limit and is not here
    };
    struct Reply {
        platform::msgpack::Value record;
        std::string destination;
        std::string correlation_id;
    };
    struct Worker {
        std::thread thread;
        std::future<void> finished;
    };
    // What a reply waiting for its receipt may hear, in the order it happened.
    struct ReplyEvent {
        enum class Kind { receipt, connection_lost, refused, stopped };
        Kind kind;
        std::string text;  // the receipt ID, or the broker's refusal
        std::uint64_t connection_generation = 0;
    };
    // The access token a connection logs in with, as far as its renewal needs it.
    struct TokenLife {
        std::chrono::steady_clock::time_point expires;
        double lifetime = 0;
    };

    Worker start_worker(const char* name, void (VEDriveClient::*body)());
    void wait_for_worker(std::optional<Worker>& worker);
    platform::stomp::ConnectionOptions connection_options(std::optional<TokenLife>& token);
    std::string fresh_passcode(std::optional<TokenLife>& token);
    // False (logged) for a message of an earlier connection: the broker delivers it again.
    bool acknowledge(const Request& request);
    void handle_request(const platform::msgpack::Value& record, const Request& request);
    void refuse_oversized(const Request& request);
    void wait_for_receipt(const std::string& receipt_id, std::uint64_t connection_generation);
    // Renews the connection when its token is about to expire. Reply thread, between replies.
    void roll_over_if_due();
    std::chrono::steady_clock::time_point next_rollover_check() const;
    // Sleeps up to `duration`; false when the channel was stopped meanwhile.
    bool pause(std::chrono::milliseconds duration);
    // Sleeps until a connection newer than `connection_generation` stands, at most `duration`; false when the
    // channel was stopped meanwhile.
    bool wait_for_connection_after(std::uint64_t connection_generation, std::chrono::milliseconds duration);
    bool stopped() const { return stop_source_.stop_requested(); }
    void mark_stopped();
    std::pair<std::shared_ptr<platform::stomp::Connection>, std::uint64_t> current_connection() const;
    void shut_down_threads();

    std::shared_ptr<const Client> client_;
    std::shared_ptr<const commands::CommandFactory> command_factory_;
    boost::asio::io_context& event_loop_;
    const std::string agent_id_;
    const std::string queue_name_;
    const std::string username_;
    const ChannelSettings settings_;
    platform::http::SslContextPtr tls_context_;

    // Guards the connection fields below; with state_changed_, also the waits of pause() and
    // wait_for_connection_after().
    mutable std::mutex connection_mutex_;
    std::condition_variable_any state_changed_;
    std::shared_ptr<platform::stomp::Connection> connection_;
    std::shared_ptr<platform::stomp::Connection> connecting_;  // being made by connect(), not yet current
    std::uint64_t connection_generation_ = 0;                  // of connection_
    std::uint64_t last_generation_ = 0;                        // the newest connection made
    std::uint64_t subscribed_generation_ = 0;                  // the newest connection that took requests
    std::uint64_t broken_generation_ = 0;                      // the latest that got an error frame: not used again
    std::optional<std::chrono::steady_clock::time_point> rollover_at_;

    std::atomic<bool> is_running_{false};
    std::atomic<bool> disconnecting_{false};
    // Requested by stop(): ends reconnect loops, token requests, receipt and backoff waits at once.
    std::stop_source stop_source_;
    // One connect() at a time (the reconnect loop and a renewal may meet).
    std::mutex connect_mutex_;
    // Held by the reconnect loop, so that the destructor can wait for it.
    std::mutex reconnect_mutex_;

    BlockingQueue<Request> message_queue_;
    BlockingQueue<Reply> response_queue_;
    BlockingQueue<ReplyEvent> reply_events_;
    RequestIdWindow request_ids_;

    std::mutex threads_mutex_;
    std::optional<Worker> response_thread_;
    std::optional<Worker> message_thread_;
    // Workers still busy when stop() gave up waiting for them; joined by the destructor.
    std::vector<std::thread> lingering_;
};

}  // namespace lumora::run_agent
