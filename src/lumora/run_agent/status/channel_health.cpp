/*
 * Names the channel's states for people and for metric labels, and applies state changes so that
 * concurrent callers cannot undo a stop.
 */
#include "lumora/run_agent/status/channel_health.hpp"

namespace lumora::run_agent::status {

std::string_view describe(ChannelState state) {
    switch (state) {
        case ChannelState::connecting: return "connecting";
        case ChannelState::subscribed: return "subscribed";
        case ChannelState::token_unavailable: return "token unavailable";
        case ChannelState::broker_unreachable: return "broker unreachable";
        case ChannelState::stopping: return "stopping";
    }
    // Reached only by a value outside the enumeration.
    return "connecting";
}

std::string_view label(ChannelState state) {
    switch (state) {
        case ChannelState::connecting: return "connecting";
        case ChannelState::subscribed: return "subscribed";
        case ChannelState::token_unavailable: return "token_unavailable";
        case ChannelState::broker_unreachable: return "broker_unreachable";
        case ChannelState::stopping: return "stopping";
    }
    return "connecting";
}

// attempt_started clears the flag. If token_unavailable was reported during the attempt, that more
// exact reason stays; otherwise the broker is blamed.
void ChannelHealth::attempt_failed() {
    if (!reason_told_) fail(ChannelState::broker_unreachable);
}

void ChannelHealth::fail(ChannelState reason) {
    reason_told_ = true;
    move_to(reason);
}

void ChannelHealth::move_to(ChannelState next) {
    ChannelState current = state_.load();
    // A failed exchange reloads current, so a stop stored by another thread in between is seen and
    // ends the loop.
    while (current != ChannelState::stopping && !state_.compare_exchange_weak(current, next)) {
    }
}

}  // namespace lumora::run_agent::status
