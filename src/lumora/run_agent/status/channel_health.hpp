#pragma once
#include <atomic>
#include <string_view>

namespace lumora::run_agent::status {

// Where the broker channel stands, as a health check reports it.
enum class ChannelState { connecting, subscribed, token_unavailable, broker_unreachable, stopping };

inline constexpr ChannelState CHANNEL_STATES[] = {ChannelState::connecting, ChannelState::subscribed,
                                                  ChannelState::token_unavailable, ChannelState::broker_unreachable,
                                                  ChannelState::stopping};

// "token unavailable": the words of the health check.
std::string_view describe(ChannelState state);
// "token_unavailable": the value of a metric's label.
std::string_view label(ChannelState state);

// The channel's state, told by the channel as its connection attempts go and read by the health check from any
// thread. During an outage it keeps the reason of the latest failed attempt, rather than flapping to
// "connecting" with each new one. Once stopping it stays so.
class ChannelHealth {
public:
    // A first connection, or one after a loss, is being made (a renewal beside a live one is not). One at a time.
    void attempt_started() { reason_told_ = false; }
    void broker_unreachable() { fail(ChannelState::broker_unreachable); }
    void token_unavailable() { fail(ChannelState::token_unavailable); }
    // The attempt failed: unless it told why, the broker did not take it.
    void attempt_failed();
    void subscribed() { move_to(ChannelState::subscribed); }
    void lost() { move_to(ChannelState::connecting); }
    void stopping() { state_.store(ChannelState::stopping); }

    ChannelState state() const { return state_.load(); }

private:
    void move_to(ChannelState next);
    void fail(ChannelState reason);

    std::atomic<ChannelState> state_{ChannelState::connecting};
    std::atomic<bool> reason_told_{false};
};

}  // namespace lumora::run_agent::status
