// A connection on which nothing happens for longer than a minute stays up: the heart-beats keep it open
// through the front door and the broker.
#include <gtest/gtest.h>

#include <thread>

#include "sandbox_fixture.hpp"
#include "support/stomp_peer/bin_json.hpp"

namespace {

using namespace e2e;
using test_support::bin;
using test_support::read_file;

std::size_t count(const std::string& text, const std::string& fragment) {
    std::size_t found = 0;
    for (auto at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1)) ++found;
    return found;
}

TEST(IdleConnection, StaysUpForMoreThanAMinuteAndStillAnswers) {
    Agent& agent = Sandbox::idle_agent();
    ASSERT_TRUE(agent.wait_for_log("Waiting for instructions from ZAT server")) << agent.logs();
    // The agent started with the sandbox; the other cases of this binary ran meanwhile.
    std::this_thread::sleep_until(Sandbox::idle_agent_started() + std::chrono::seconds(65));

    Driver driver(agent.id(), Transport::ws);
    const auto replies = driver.call(
        "execute_command", {{"filename", "still.sh"}, {"space_id", "idle"}, {"contents", bin("echo still here\n")}});
    EXPECT_EQ(replies.back().at("message_type"), "RESULT") << replies.back();
    const std::string logs = agent.logs();
    EXPECT_EQ(count(read_file(agent.console()), "Waiting for instructions from ZAT server"), 1u)
        << "the agent reconnected\n"
        << logs;
    EXPECT_EQ(logs.find("connection lost"), std::string::npos) << logs;
}

}  // namespace
