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

#include "lumora/run_agent/channel/request_id_window.hpp"
#include "platform/msgpack/value.hpp"
#include "platform/stomp/connection.hpp"

namespace lumora::run_agent {

// One request as the broker delivered it.
struct IncomingRequest {
    std::string body;
    std::string reply_to;
    std::string correlation_id;
    std::string message_id;
    // The connection it came on: only that one may acknowledge it.
    std::weak_ptr<platform::stomp::Connection> connection;
    std::uint64_t connection_generation = 0;
    std::optional<std::size_t> dropped_body_size;  // the body was over the limit and is not here
};

// The requests between the broker and the request thread. The broker pushes at most `prefetch_count()`
// unacknowledged requests per subscription, so the agent holds a few, never the server's whole backlog; the
// copies a connection delivered are dropped as soon as it ends (the broker delivers them again on the next
// one). It also remembers the request IDs seen most recently, to drop a request delivered twice.
class RequestIntake {
public:
    // What the queued requests may take together; each is at most the message size limit.
    static constexpr std::size_t PREFETCH_BYTES = 64 * 1024 * 1024;
    static constexpr std::size_t MAX_PREFETCH = 8;
    // Room for a full prefetch of the current connection and of the one replacing it.
    static constexpr std::size_t CONNECTIONS = 2;

    explicit RequestIntake(std::size_t max_message_size);

    // The prefetch-count header of the subscription.
    std::size_t prefetch_count() const { return prefetch_; }

    // From a receiver thread. False when the queue is full (only a broker that ignores the prefetch fills
    // it): the request stays unacknowledged and comes again on the next connection.
    bool offer(IncomingRequest request);
    // The connection ended: what it delivered and nobody took yet is dropped.
    void drop_connection(std::uint64_t generation);
    // The oldest request, or none within `timeout` or once stopped.
    std::optional<IncomingRequest> next(std::chrono::milliseconds timeout);
    void stop();

    // True the first time a request ID comes among the last RequestIdWindow::CAPACITY, which it joins. Only
    // the request thread calls it.
    bool first_time(const platform::msgpack::Value& request_id);

private:
    const std::size_t prefetch_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<IncomingRequest> requests_;
    bool stopped_ = false;
    RequestIdWindow seen_;
};

}  // namespace lumora::run_agent
