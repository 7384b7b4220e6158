// What the real broker cannot show on demand, against a scripted STOMP-over-WebSocket server: the error
// frame that says the agent's queue is gone, other error frames, a refused CONNECT, missing receipts.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "channel_fixture.hpp"
#include "platform/msgpack/value.hpp"

namespace lumora::run_agent::testing {
namespace {

using test_support::LogCapture;
using test_support::ScriptedPeer;

std::string url_of(const ScriptedPeer& peer) { return fmt::format("http://127.0.0.1:{}", peer.port()); }

ChannelSettings quick_timing() {
    ChannelSettings timing = test_timing();
    timing.receipt_timeout = 1s;
    return timing;
}

TEST(ChannelWithScriptedPeer, QueueNotFoundStopsTheChannelAndTheEventLoop) {
    LogCapture logs({"run_agent", "stomp"});
    ScriptedPeer peer({"--on-subscribe", "not_found"});
    ChannelUnderTest agent(url_of(peer), "gone", quick_timing());
    agent.run_loop();
    agent.channel().start();

    EXPECT_TRUE(agent.loop_stopped_within(30s));
    EXPECT_FALSE(agent.channel().is_running());
    const auto connect = peer.next_frame("CONNECT");
    EXPECT_EQ(connect["headers"].value("host", ""), "/");
    EXPECT_EQ(connect["headers"].value("login", ""), "/amq/queue/agent.gone");
    EXPECT_EQ(connect["headers"].value("heart-beat", ""), "10000,10000");
    const auto subscribe = peer.next_frame("SUBSCRIBE");
    EXPECT_EQ(subscribe["headers"].value("destination", ""), "/amq/queue/agent.gone");
    EXPECT_EQ(subscribe["headers"].value("id", ""), "1");
    EXPECT_EQ(subscribe["headers"].value("ack", ""), "client-individual");

    const std::string log = logs.text();
    EXPECT_NE(log.find("Received error frame: ERROR"), std::string::npos) << log;
    EXPECT_NE(log.find("The agent queue no longer exists on the server, probably because this agent has been "
                       "deleted. Shutting down."),
              std::string::npos);
    EXPECT_EQ(log.find("attempting to reconnect"), std::string::npos) << log;
    const std::string passcode = connect["headers"].value("passcode", "");
    ASSERT_GT(passcode.size(), 20U);
    EXPECT_EQ(log.find(passcode), std::string::npos) << "the access token was logged";
}

TEST(ChannelWithScriptedPeer, OtherErrorFramesReconnect) {
    for (const nlohmann::json& headers :
         {nlohmann::json{{"message", "Server cancelled subscription"}}, nlohmann::json::object()}) {
        SCOPED_TRACE(headers.dump());
        LogCapture logs({"run_agent"});
        ScriptedPeer peer;
        ChannelUnderTest agent(url_of(peer), "kept", quick_timing());
        agent.run_loop();
        agent.channel().start();
        peer.next_frame("SUBSCRIBE");

        peer.send_frame("ERROR", headers, "went wrong");
        peer.next_frame("CONNECT");
        peer.next_frame("CONNECT");  // the second connection
        EXPECT_EQ(peer.next_frame("SUBSCRIBE")["headers"].value("destination", ""), "/amq/queue/agent.kept");
        EXPECT_TRUE(agent.channel().is_running());
        EXPECT_FALSE(agent.loop_stopped_within(0ms));
        EXPECT_NE(logs.text().find("Received error frame: "), std::string::npos);
        EXPECT_EQ(logs.text().find("Shutting down"), std::string::npos);
    }
}

TEST(ChannelWithScriptedPeer, RefusedConnectFailsStart) {
    ScriptedPeer peer({"--connect", "refuse"});
    ChannelUnderTest agent(url_of(peer), "refused", quick_timing());
    EXPECT_THROW(agent.channel().start(), platform::stomp::ConnectFailed);
    EXPECT_FALSE(agent.channel().is_running());
}

TEST(ChannelWithScriptedPeer, UnconfirmedSendsAreRetriedWithOneReceiptIdThenGivenUp) {
    LogCapture logs({"run_agent"});
    ScriptedPeer peer({"--receipts", "none"});
    ChannelUnderTest agent(url_of(peer), "silent", quick_timing());
    agent.channel().start();

    const platform::msgpack::Value record(platform::msgpack::Map{{"message_type", "RESULT"}});
    try {
        agent.channel().send_message(record, "/reply-queue/x", "corr-x", 3, 0.05);
        ADD_FAILURE() << "send_message did not fail";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Timed out waiting for STOMP receipt");
    }
    std::vector<std::string> receipts;
    for (int i = 0; i < 3; ++i) {
        const auto send = peer.next_frame("SEND");
        EXPECT_EQ(send["headers"].value("destination", ""), "/reply-queue/x");
        EXPECT_EQ(send["headers"].value("correlation-id", ""), "corr-x");
        receipts.push_back(send["headers"].value("receipt", ""));
    }
    EXPECT_EQ(receipts[0], receipts[1]);
    EXPECT_EQ(receipts[1], receipts[2]);
    const std::string log = logs.text();
    EXPECT_NE(log.find("Retrying message in 0.05 seconds (attempt 2)"), std::string::npos) << log;
    EXPECT_NE(log.find("Retrying message in 0.1 seconds (attempt 3)"), std::string::npos) << log;
}

// A channel on a broker that never confirms anything, with one reply sent and waiting for its receipt.
struct ReplyAwaitingReceipt {
    explicit ReplyAwaitingReceipt(const std::string& agent_id)
        : agent(url_of(peer), agent_id, [] {
              ChannelSettings settings = test_timing();
              settings.receipt_timeout = 20s;
              return settings;
          }()) {
        agent.run_loop();
        agent.channel().start();
        agent.channel().send_result("/reply-queue/x", "r-" + agent_id, "corr-" + agent_id, platform::msgpack::Map{});
        send = peer.next_frame("SEND");
    }

    ScriptedPeer peer{{"--receipts", "none"}};
    ChannelUnderTest agent;
    nlohmann::json send;
};

// The connection a reply went out on ends before the receipt comes: the reply does not sit out the receipt
// time-out but goes out again, with the same receipt ID, as soon as the next connection stands.
TEST(ChannelWithScriptedPeer, AReplyCutOffFromItsReceiptGoesOutAgainOnTheNextConnection) {
    LogCapture logs({"run_agent"});
    ReplyAwaitingReceipt waiting("cutoff");
    const auto closed = std::chrono::steady_clock::now();
    waiting.peer.close_clients();
    const auto again = waiting.peer.next_frame("SEND", 10s);
    EXPECT_LT(std::chrono::steady_clock::now() - closed, 3s) << logs.text();
    EXPECT_EQ(again["headers"].value("receipt", ""), waiting.send["headers"].value("receipt", ""));
    EXPECT_NE(logs.text().find("Retrying message once the broker connection is back"), std::string::npos)
        << logs.text();
}

// Stopping while a reply waits for its receipt ends the wait at once, and nothing after it speaks of retries.
TEST(ChannelWithScriptedPeer, StopEndsAReceiptWaitAtOnce) {
    LogCapture logs({"run_agent"});
    ReplyAwaitingReceipt waiting("stopping");
    const std::size_t before_stop = logs.text().size();
    const auto started = std::chrono::steady_clock::now();
    waiting.agent.channel().stop();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1500ms);
    EXPECT_TRUE(waiting.agent.loop_stopped_within(2s));
    const std::string after_stop = logs.text().substr(before_stop);
    EXPECT_EQ(after_stop.find("Retrying"), std::string::npos) << after_stop;
    EXPECT_EQ(after_stop.find("Failed"), std::string::npos) << after_stop;
    EXPECT_EQ(after_stop.find("ERROR"), std::string::npos) << after_stop;
}

}  // namespace
}  // namespace lumora::run_agent::testing
