#pragma once
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "lumora/run_agent/status/channel_health.hpp"
#include "lumora/run_agent/status/histogram.hpp"

namespace lumora::run_agent::status {

class Counter {
public:
    void add(std::uint64_t amount = 1) noexcept { value_.fetch_add(amount, std::memory_order_relaxed); }
    std::uint64_t value() const noexcept { return value_.load(std::memory_order_relaxed); }

private:
    std::atomic<std::uint64_t> value_{0};
};

class Gauge {
public:
    void set(std::int64_t value) noexcept { value_.store(value, std::memory_order_relaxed); }
    std::int64_t value() const noexcept { return value_.load(std::memory_order_relaxed); }

private:
    std::atomic<std::int64_t> value_{0};
};

// The procedures a request may name, each a label value of its own; any other name counts as "unknown", so that
// no peer can make the series grow.
inline constexpr std::array<std::string_view, 4> PROCEDURES = {"execute_command", "start_qte", "stop_qte",
                                                               "sync_suites"};
inline constexpr std::string_view UNKNOWN_PROCEDURE = "unknown";

// ok: it ended without an ERROR reply; error: with one (or unanswerable); duplicate: a request ID seen before.
enum class RequestOutcome { ok, error, duplicate };
inline constexpr std::array<std::string_view, 3> OUTCOMES = {"ok", "error", "duplicate"};

// What the agent counts of its own work, for the status endpoint: counters and gauges as relaxed atomics, so
// that the request path pays nothing measurable for them.
struct AgentMetrics {
    ChannelHealth channel;
    Counter broker_connects;
    Counter broker_connection_losses;
    Counter token_fetches;
    Counter token_fetch_failures;
    Counter replies_sent;
    Counter replies_retried;
    Counter replies_dropped;
    Gauge reply_queue_depth;
    Gauge engine_running;
    Counter engine_starts;
    Counter engine_unexpected_exits;
    Counter asset_downloaded_bytes;
    Counter asset_uploaded_bytes;

    void count_request(std::string_view procedure, RequestOutcome outcome, std::chrono::duration<double> duration);

    // The Prometheus text of every metric.
    std::string text() const;

private:
    static constexpr std::size_t LABELLED = PROCEDURES.size() + 1;  // and "unknown"
    std::array<std::array<Counter, OUTCOMES.size()>, LABELLED> requests_;
    std::array<DurationHistogram, LABELLED> durations_;
};

// The process's one set, alive until the process ends.
AgentMetrics& agent_metrics();

// One request on its way through the channel: counted once, when its outcome is known.
class RequestCount {
public:
    RequestCount() : started_(std::chrono::steady_clock::now()) {}
    void procedure(std::string_view name) { procedure_ = name; }
    // Only the first outcome counts.
    void finish(RequestOutcome outcome);

private:
    std::chrono::steady_clock::time_point started_;
    std::string procedure_;
    bool counted_ = false;
};

}  // namespace lumora::run_agent::status
