// How the channel's reports of its attempts become the state a health check shows.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "lumora/run_agent/status/channel_health.hpp"

namespace {

using namespace lumora::run_agent::status;

struct Case {
    const char* name;
    std::vector<void (ChannelHealth::*)()> steps;
    ChannelState expected;
};

TEST(ChannelHealth, StatesAfterTheChannelsReports) {
    using H = ChannelHealth;
    const std::vector<Case> cases = {
        {"at first", {}, ChannelState::connecting},
        {"subscribed", {&H::attempt_started, &H::subscribed}, ChannelState::subscribed},
        {"lost", {&H::subscribed, &H::lost}, ChannelState::connecting},
        {"socket refused", {&H::attempt_started, &H::broker_unreachable}, ChannelState::broker_unreachable},
        {"failed without a word", {&H::attempt_started, &H::attempt_failed}, ChannelState::broker_unreachable},
        // The attempt's own reason stands when the attempt then fails.
        {"no token", {&H::attempt_started, &H::token_unavailable, &H::attempt_failed}, ChannelState::token_unavailable},
        // An outage shows its reason all along, not "connecting" at each attempt.
        {"next attempt",
         {&H::attempt_started, &H::token_unavailable, &H::attempt_failed, &H::attempt_started},
         ChannelState::token_unavailable},
        {"next attempt fails otherwise",
         {&H::token_unavailable, &H::attempt_failed, &H::attempt_started, &H::attempt_failed},
         ChannelState::broker_unreachable},
        {"back",
         {&H::lost, &H::attempt_started, &H::attempt_failed, &H::attempt_started, &H::subscribed},
         ChannelState::subscribed},
        // Nothing a connection thread reports after the stop brings the agent back to health.
        {"stopping stays", {&H::stopping, &H::attempt_started, &H::subscribed, &H::lost}, ChannelState::stopping},
    };
    for (const Case& c : cases) {
        ChannelHealth health;
        for (const auto step : c.steps) (health.*step)();
        EXPECT_EQ(describe(health.state()), describe(c.expected)) << c.name;
    }
}

}  // namespace
