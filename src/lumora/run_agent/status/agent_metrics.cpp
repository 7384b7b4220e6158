/*
 * Counts the agent's work in one process-wide set and renders it as Prometheus text. A
 * RequestCount starts its clock when it is made, learns the procedure later and reports once
 * through count_request, which updates a counter and a duration histogram. Other code sets the
 * public counters, gauges and channel state directly. text() reads them all through a Writer,
 * which remembers the current metric's name, so a family must be opened before its samples are
 * written.
 */
#include "lumora/run_agent/status/agent_metrics.hpp"

#include <algorithm>

#include "lumora/run_agent/common/constants.hpp"
#include "lumora/run_agent/status/metrics_text.hpp"

namespace lumora::run_agent::status {

namespace {

constexpr std::string_view PREFIX = "zat_run_agent_";

// For an unlisted name find returns the end, which gives index 4, the extra slot that LABELLED
// reserves: "stop_qte" gives 2, "reboot" gives 4. The result is thus a valid index into both
// request arrays.
std::size_t procedure_index(std::string_view procedure) {
    return static_cast<std::size_t>(std::find(PROCEDURES.begin(), PROCEDURES.end(), procedure) - PROCEDURES.begin());
}

// The inverse of procedure_index: the one index past the list reads as "unknown".
std::string_view procedure_label(std::size_t index) {
    return index < PROCEDURES.size() ? PROCEDURES[index] : UNKNOWN_PROCEDURE;
}

// Writes each metric's HELP and TYPE lines under the agent's prefix.
class Writer {
public:
    void family(std::string_view name, std::string_view type, std::string_view help) {
        name_ = std::string(PREFIX) + std::string(name);
        // Here the help text comes before the type, the other way round from this method's own
        // parameters. All are string views, so the compiler would not notice a swap.
        text_.family(name_, help, type);
    }
    void one(std::string_view name, std::string_view type, std::string_view help, double value) {
        family(name, type, help);
        // Empty labels leave out the braces, as in "zat_run_agent_engine_running 1".
        sample({}, value);
    }
    void sample(const Labels& labels, double value) { text_.sample(name_, labels, value); }
    void histogram(const Labels& labels, const DurationHistogram& histogram) {
        text_.histogram(name_, labels, DurationHistogram::bounds(), histogram.bucket_counts(), histogram.sum());
    }
    const std::string& text() const { return text_.text(); }

private:
    MetricsText text_;
    std::string name_;
};

}  // namespace

// Records the duration for errors and duplicates too, so a procedure's histogram count covers all
// of its outcomes together.
void AgentMetrics::count_request(std::string_view procedure, RequestOutcome outcome,
                                 std::chrono::duration<double> duration) {
    const std::size_t index = procedure_index(procedure);
    // The enum's value is the column, so RequestOutcome and OUTCOMES must keep the same order;
    // otherwise counts would appear under the wrong outcome label.
    requests_[index][static_cast<std::size_t>(outcome)].add();
    durations_[index].observe(duration.count());
}

// Each number is loaded by itself while other threads go on counting, so the text is not a
// snapshot of one instant: related figures may be apart by events that happen during the call.
std::string AgentMetrics::text() const {
    Writer out;
    out.family("build_info", "gauge", "The agent's version in its label; always 1.");
    out.sample({{"version", VERSION}}, 1);
    // Read once and used for both metrics below, so that they agree even if the channel changes
    // state meanwhile.
    const ChannelState state = channel.state();
    out.one("broker_subscribed", "gauge", "1 while the agent is subscribed to its queue, else 0.",
            state == ChannelState::subscribed ? 1 : 0);
    out.family("broker_connection_state", "gauge", "The broker channel's state: 1 for the current one.");
    // Writes a series for every state, so a state that has been left shows 0 instead of
    // disappearing.
    for (const ChannelState each : CHANNEL_STATES) out.sample({{"state", label(each)}}, each == state ? 1 : 0);
    out.one("broker_connects_total", "counter",
            "Broker connections made and subscribed, renewals before a token expires included.",
            static_cast<double>(broker_connects.value()));
    out.one("broker_connection_losses_total", "counter", "Broker connections lost without the agent closing them.",
            static_cast<double>(broker_connection_losses.value()));
    out.one("token_fetches_total", "counter", "Token requests to the identity server.",
            static_cast<double>(token_fetches.value()));
    out.one("token_fetch_failures_total", "counter", "Token requests to the identity server that got no token.",
            static_cast<double>(token_fetch_failures.value()));
    out.family("requests_total", "counter", "Requests handled, by procedure and outcome (ok, error, duplicate).");
    // Every combination is written, zeros included: 5 procedure labels times 3 outcomes make 15
    // series from the first scrape on.
    for (std::size_t p = 0; p < LABELLED; ++p) {
        for (std::size_t o = 0; o < OUTCOMES.size(); ++o) {
            out.sample({{"procedure", procedure_label(p)}, {"outcome", OUTCOMES[o]}},
                       static_cast<double>(requests_[p][o].value()));
        }
    }
    out.family("request_duration_seconds", "histogram", "Time from taking a request to its end, by procedure.");
    // Shares the index order of the loop above, since count_request uses one index for both
    // arrays.
    for (std::size_t p = 0; p < LABELLED; ++p) out.histogram({{"procedure", procedure_label(p)}}, durations_[p]);
    out.one("replies_sent_total", "counter", "Replies the broker confirmed.",
            static_cast<double>(replies_sent.value()));
    out.one("replies_retried_total", "counter", "Reply attempts that failed and were tried again.",
            static_cast<double>(replies_retried.value()));
    out.one("replies_dropped_total", "counter", "Replies given up: refused, out of attempts, or left at a stop.",
            static_cast<double>(replies_dropped.value()));
    out.one("reply_queue_depth", "gauge", "Replies queued or sent and not yet confirmed.",
            static_cast<double>(reply_queue_depth.value()));
    out.one("engine_running", "gauge", "1 while the test engine's process runs, else 0.",
            static_cast<double>(engine_running.value()));
    out.one("engine_starts_total", "counter", "Launches of the test engine, restarts included.",
            static_cast<double>(engine_starts.value()));
    out.one("engine_unexpected_exits_total", "counter", "Exits of the test engine that the agent did not ask for.",
            static_cast<double>(engine_unexpected_exits.value()));
    out.one("asset_downloaded_bytes_total", "counter", "File bytes received from the asset store.",
            static_cast<double>(asset_downloaded_bytes.value()));
    out.one("asset_uploaded_bytes_total", "counter", "Archive bytes sent to the asset store.",
            static_cast<double>(asset_uploaded_bytes.value()));
    return out.text();
}

AgentMetrics& agent_metrics() {
    static AgentMetrics* const metrics = new AgentMetrics();  // never destroyed: threads may count until the end
    return *metrics;
}

// Measures from construction to this call. A request whose procedure was not set counts as
// "unknown", and one that is dropped without finish is not counted at all, as no destructor does
// it.
void RequestCount::finish(RequestOutcome outcome) {
    // The flag is a plain bool, so two threads must not call this on the same object at once.
    if (counted_) return;
    counted_ = true;
    agent_metrics().count_request(procedure_, outcome, std::chrono::steady_clock::now() - started_);
}

}  // namespace lumora::run_agent::status
