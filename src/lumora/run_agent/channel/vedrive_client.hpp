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

#include "lumora/run_agent/channel/reply_pipeline.hpp"
#include "lumora/run_agent/channel/request_intake.hpp"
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
    // How long the oldest unconfirmed reply waits for its receipt on a live connection.
    std::chrono::milliseconds receipt_timeout{std::chrono::seconds(10)};
    // After a failed connect, the next waits a random time up to reconnect_backoff_initial x 2^failures,
    // capped at reconnect_backoff_max (full jitter: a fleet of agents does not retry in lockstep).
    std::chrono::milliseconds reconnect_backoff_initial{std::chrono::seconds(1)};
    std::chrono::milliseconds reconnect_backoff_max{std::chrono::seconds(60)};
    // How long each worker thread waits for work before checking whether the channel still runs.
    std::chrono::milliseconds queue_poll{std::chrono::seconds(1)};
    // How long stop() and close_connection() wait for the worker threads once the procedures were told to
    // stop (a stop must end the agent within two seconds).
    std::chrono::milliseconds thread_stop_wait{std::chrono::seconds(1)};
    // Waits between send attempts after a receipt time-out are backoff_factor x 2^attempt seconds.
    double backoff_factor = 1.0;
    // Attempts of one reply on a live connection before it is dropped.
    int max_attempts = 10;
    // A larger request is acknowledged, logged and answered with an ERROR, without being kept or run.
    std::size_t max_message_size = 64 * 1024 * 1024;
    // Replies in flight and queued (see ReplyPipelineSettings).
    std::size_t reply_window = 256;
    std::size_t reply_queue = 1024;
};

// The broker channel: one STOMP connection over a WebSocket to the server's broker, subscribed to the
// agent's queue. Requests come through the RequestIntake and are acknowledged, de-duplicated and run one at a
// time on the "VEDriveMessageProcessor" thread; replies leave in order through the ReplyPipeline, a window of
// them in flight at once, from the "VEDriveResponseProcessor" thread. This class keeps the connection's life
// cycle: every connection logs in with a token fetched once its socket is open, counts as made once its
// subscription is confirmed, and then replaces the one before it. The broker checks a connection's token only
// when it first publishes, so the "VEDriveConnectionRenewal" thread opens the next connection beside the current
// one shortly before its token expires (make before break). A lost
// connection is re-established on the receiver thread of the one that ended, with jittered exponential
// back-off between failed attempts. An error frame that refuses the agent's own queue stops the channel and
// the event loop; one that refuses a reply drops that reply.
class VEDriveClient : public commands::ReplyChannel, private ReplyConnections {
public:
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
    // Tells the running procedure to stop (its children and transfers end), disconnects, waits for the worker
    // threads at most thread_stop_wait and asks the event loop to stop. Callable from any thread but the
    // worker threads, also from a listener callback.
    void stop();
    // After stop(): waits until the broker connection is closed and its receiver thread has ended, and joins
    // a worker that stop() left still ending its procedure, waiting for it until thread_stop_wait after the
    // stop. False when such a worker is still running then: the caller must end the process without
    // returning from main. Not from a listener callback.
    [[nodiscard]] bool close_connection();

    // Opens a new connection, logs in with an access token fetched once the socket is open, subscribes to the
    // agent queue with client-individual acknowledgement and waits for the broker to confirm it; then makes
    // it the current one and closes the connection it replaced (whose unacknowledged messages the broker
    // delivers again on the new one). A refused login drops the access token, so the next attempt fetches one.
    void connect();
    // Unless `attempt_reconnect`, marks the loss as asked for; then closes the current connection and any
    // being made.
    void disconnect(bool attempt_reconnect = false);

    // Listener hand-overs; `connection_generation` names the connection the frame came on.
    void on_message(IncomingRequest request);
    void on_receipt(std::string receipt_id, std::uint64_t connection_generation);
    // The reconnect loop, on the receiver thread of the connection that ended.
    void on_disconnected(std::uint64_t connection_generation);
    void on_error(const platform::stomp::Frame& frame, std::uint64_t connection_generation);

    // Both queue the reply; they wait while the reply queue is full (back-pressure on the procedure).
    void send_result(const std::string& destination, const platform::msgpack::Value& request_id,
                     const std::string& correlation_id, platform::msgpack::Map details, bool progress = false) override;
    void send_error(const platform::msgpack::Value& msg, const std::string& destination,
                    const std::string& correlation_id, const std::string& error) override;
    std::stop_token stop_token() const override { return stop_source_.get_token(); }

    void process_messages();
    void process_responses();
    // The body of the "VEDriveConnectionRenewal" thread: renews the connection before its token expires, and
    // closes one that an error frame broke if the broker does not.
    void renew_connections();

    const std::string& agent_id() const { return agent_id_; }
    const std::string& username() const { return username_; }
    bool is_running() const { return is_running_; }
    // How many requests the broker may push before the agent acknowledges one.
    std::size_t prefetch_count() const { return intake_.prefetch_count(); }

private:
    struct Worker {
        std::thread thread;
        std::future<void> finished;
    };
    // The access token a connection logs in with, as far as its renewal needs it.
    struct TokenLife {
        std::string value;
        std::chrono::steady_clock::time_point expires;
        double lifetime = 0;
    };
    // The SUBSCRIBE of the connection being made, until the broker confirms or refuses it.
    struct PendingSubscription {
        std::uint64_t generation = 0;
        std::string receipt_id;
        std::optional<std::string> failure;
        bool confirmed = false;
    };

    Worker start_worker(const char* name, void (VEDriveClient::*body)());
    // Joins `worker` if it ends by the stop's deadline, else keeps it in lingering_.
    void wait_for_worker(std::optional<Worker>& worker);
    // Joins the lingering workers that end by the stop's deadline; false when one still runs then.
    bool join_lingering_workers();
    // A `renewal` beside a live connection leaves the channel's health alone.
    platform::stomp::ConnectionOptions connection_options(std::optional<TokenLife>& token, bool renewal);
    std::string fresh_passcode(std::optional<TokenLife>& token);
    // Connects; a refused login drops the token it presented.
    void open(platform::stomp::Connection& connection, const std::optional<TokenLife>& token);
    void subscribe(platform::stomp::Connection& connection, std::uint64_t generation);
    // Whether the SUBSCRIBE of `generation` still waits for its answer: an error frame then refuses it.
    bool awaits_subscription(std::uint64_t generation) const;
    // Confirms the pending subscription of `generation`, or fails it with `failure`.
    void settle_subscription(std::uint64_t generation, std::optional<std::string> failure);
    // Whether an error frame's text names the agent's own queue.
    bool names_agent_queue(const platform::stomp::Frame& frame) const;
    void close_generation(std::uint64_t generation);
    // Closes the current connection when an error frame broke it and the broker has not ended it since.
    void close_broken_connection_if_overdue();
    // False (logged) for a message whose connection has ended: the broker delivers it again.
    bool acknowledge(const IncomingRequest& request);
    // False for a request ID seen before, which is not run again.
    bool handle_request(const platform::msgpack::Value& record, const IncomingRequest& request);
    void refuse_oversized(const IncomingRequest& request);
    void queue_reply(const platform::msgpack::Value& record, const std::string& destination,
                     const std::string& correlation_id);
    // connect(); for a `renewal`, the replies in flight on the connection it replaces are confirmed first.
    void make_connection(bool renewal);
    // Renews the connection when its token is about to expire, beside the current one, which keeps carrying
    // replies until the new one is subscribed.
    void roll_over_if_due();
    std::chrono::steady_clock::time_point next_rollover_check() const;
    // The wait before the next connect after `failures` failed ones.
    std::chrono::milliseconds reconnect_backoff(int failures) const;
    // Sleeps up to `duration`; false when the channel was stopped meanwhile.
    bool pause(std::chrono::milliseconds duration);
    bool stopped() const { return stop_source_.stop_requested(); }
    void mark_stopped();
    std::pair<std::shared_ptr<platform::stomp::Connection>, std::uint64_t> current_connection() const override;
    void shut_down_threads();

    std::shared_ptr<const Client> client_;
    std::shared_ptr<const commands::CommandFactory> command_factory_;
    boost::asio::io_context& event_loop_;
    const std::string agent_id_;
    const std::string queue_name_;
    const std::string username_;
    const ChannelSettings settings_;
    platform::http::SslContextPtr tls_context_;

    // Guards the connection fields below; with state_changed_, also the waits of pause() and of connect()
    // for the subscription.
    mutable std::mutex connection_mutex_;
    std::condition_variable_any state_changed_;
    std::shared_ptr<platform::stomp::Connection> connection_;
    std::shared_ptr<platform::stomp::Connection> connecting_;  // being made by connect(), not yet current
    std::uint64_t connection_generation_ = 0;                  // of connection_
    std::uint64_t last_generation_ = 0;                        // the newest connection made
    std::uint64_t broken_generation_ = 0;                      // the latest that got an error frame: not used again
    std::optional<std::chrono::steady_clock::time_point> broken_since_;
    std::optional<PendingSubscription> subscription_;
    std::optional<std::chrono::steady_clock::time_point> rollover_at_;

    std::atomic<bool> is_running_{false};
    std::atomic<bool> disconnecting_{false};
    std::atomic<bool> ever_connected_{false};
    // ERROR replies queued, to tell how a request ended.
    std::atomic<std::uint64_t> errors_sent_{0};
    // Requested by stop(): ends reconnect loops, token requests, receipt and backoff waits at once.
    std::stop_source stop_source_;
    // One connect() at a time (the reconnect loop and a renewal may meet).
    std::mutex connect_mutex_;
    // Held by the reconnect loop, so that the destructor can wait for it.
    std::mutex reconnect_mutex_;

    RequestIntake intake_;
    ReplyPipeline replies_;

    std::mutex threads_mutex_;
    std::optional<Worker> response_thread_;
    std::optional<Worker> message_thread_;
    std::optional<Worker> renewal_thread_;
    // Until when the worker threads are waited for, set by the first stop().
    std::optional<std::chrono::steady_clock::time_point> join_deadline_;
    // Workers still busy when stop() gave up waiting for them.
    std::vector<Worker> lingering_;
};

}  // namespace lumora::run_agent
