#pragma once
#include <utility>  // before asio: Boost 1.74 awaitable.hpp uses std::exchange without it

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "lumora/run_agent/blocking_queue.hpp"
#include "lumora/run_agent/commands/reply_channel.hpp"
#include "lumora/run_agent/request_id_window.hpp"
#include "platform/http/tls.hpp"
#include "platform/msgpack/value.hpp"
#include "platform/stomp/connection.hpp"

namespace lumora::run_agent {

class Client;
namespace commands {
class CommandFactory;
}

// The channel's waits. The defaults are the product's; tests shorten them.
struct ChannelTiming {
    // How long one SEND waits for its receipt.
    std::chrono::milliseconds receipt_timeout{std::chrono::seconds(10)};
    // Pause between reconnect attempts after a lost connection.
    std::chrono::milliseconds reconnect_wait{std::chrono::seconds(10)};
    // How long each worker thread waits for work before checking whether the channel still runs.
    std::chrono::milliseconds queue_poll{std::chrono::seconds(1)};
    // How long stop() waits for each worker thread.
    std::chrono::milliseconds thread_stop_wait{std::chrono::seconds(10)};
    // Waits between send attempts are backoff_factor x 2^attempt seconds.
    double backoff_factor = 1.0;
};

// The broker channel: one STOMP connection over a WebSocket to the server's broker, subscribed to the
// agent's queue. Requests are acknowledged, de-duplicated and run one at a time on the
// "VEDriveMessageProcessor" thread; replies leave one at a time, each confirmed by a receipt, from the
// "VEDriveResponseProcessor" thread. A lost connection is re-established (with a fresh token) on the
// receiver thread of the one that ended; an error frame saying the agent's queue is gone stops the
// channel and the event loop.
class VEDriveClient : public commands::ReplyChannel {
public:
    static constexpr int MAX_ATTEMPTS = 10;

    VEDriveClient(std::shared_ptr<const Client> client, std::shared_ptr<const commands::CommandFactory> command_factory,
                  boost::asio::io_context& event_loop, std::string agent_id,
                  std::optional<std::string> username = std::nullopt, ChannelTiming timing = {});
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

    // Opens a new connection (replacing the current one) with the endpoint's current access token and
    // subscribes to the agent queue with client-individual acknowledgement.
    void connect();
    // Unless `attempt_reconnect`, marks the loss as asked for; then closes the current connection.
    void disconnect(bool attempt_reconnect = false);

    // Listener hand-overs; `connection_generation` names the connection the frame came on.
    void on_message(std::string body, std::string reply_to, std::string correlation_id, std::string message_id,
                    std::uint64_t connection_generation);
    void on_receipt(std::string receipt_id);
    // The reconnect loop, on the receiver thread of the connection that ended.
    void on_disconnected(std::uint64_t connection_generation);
    void on_error(const platform::stomp::Frame& frame);

    void send_result(const std::string& destination, const platform::msgpack::Value& request_id,
                     const std::string& correlation_id, platform::msgpack::Map details,
                     bool progress = false) override;
    void send_error(const platform::msgpack::Value& msg, const std::string& destination,
                    const std::string& correlation_id, const std::string& error) override;

    // Sends one record with a receipt request, retrying with exponential backoff; throws the last failure
    // after `max_attempts`. Runs on the reply thread.
    void send_message(const platform::msgpack::Value& message, const std::string& destination,
                      const std::string& correlation_id, int max_attempts = MAX_ATTEMPTS,
                      std::optional<double> backoff_factor = std::nullopt);

    void process_messages();
    void process_responses();

    const std::string& agent_id() const { return agent_id_; }
    const std::string& queue_name() const { return queue_name_; }
    const std::string& username() const { return username_; }
    bool is_running() const { return is_running_; }

private:
    struct Request {
        std::string body;
        std::string reply_to;
        std::string correlation_id;
        std::string message_id;
        std::uint64_t connection_generation = 0;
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

    Worker start_worker(const char* name, void (VEDriveClient::*body)());
    void wait_for_worker(std::optional<Worker>& worker);
    void acknowledge(const Request& request);
    void handle_request(const platform::msgpack::Value& record, const Request& request);
    void wait_for_receipt(const std::string& receipt_id);
    // Sleeps up to `duration`; false when the channel was stopped meanwhile.
    bool pause(std::chrono::milliseconds duration);
    void mark_stopped();
    std::shared_ptr<platform::stomp::Connection> current_connection() const;
    void shut_down_threads();

    std::shared_ptr<const Client> client_;
    std::shared_ptr<const commands::CommandFactory> command_factory_;
    boost::asio::io_context& event_loop_;
    const std::string agent_id_;
    const std::string queue_name_;
    const std::string username_;
    const ChannelTiming timing_;
    platform::http::SslContextPtr tls_context_;

    mutable std::mutex connection_mutex_;
    std::shared_ptr<platform::stomp::Connection> connection_;
    std::uint64_t connection_generation_ = 0;

    std::atomic<bool> is_running_{false};
    std::atomic<bool> disconnecting_{false};
    // Set by stop(): ends reconnect loops and backoff waits at once.
    std::atomic<bool> stopped_{false};
    // Held by the reconnect loop, so that the destructor can wait for it.
    std::mutex reconnect_mutex_;
    std::mutex pause_mutex_;
    std::condition_variable pause_cv_;

    BlockingQueue<Request> message_queue_;
    BlockingQueue<Reply> response_queue_;
    BlockingQueue<std::string> receipt_queue_;
    RequestIdWindow request_ids_;

    std::mutex threads_mutex_;
    std::optional<Worker> response_thread_;
    std::optional<Worker> message_thread_;
    // Workers still busy when stop() gave up waiting for them; joined by the destructor.
    std::vector<std::thread> lingering_;
};

}  // namespace lumora::run_agent
