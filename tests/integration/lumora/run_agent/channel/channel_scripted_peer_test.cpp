// What the real broker cannot show on demand, against a scripted STOMP-over-WebSocket server: the error
// frame that says the agent's queue is gone, other error frames, a refused CONNECT, missing receipts.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <signal.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "channel_fixture.hpp"
#include "platform/msgpack/codec.hpp"
#include "platform/msgpack/value.hpp"
#include "support/common/temp_dir.hpp"
#include "support/common/wait_until.hpp"
#include "support/identity_server/identity_server.hpp"

namespace lumora::run_agent::testing {
namespace {

using test_support::LogCapture;
using test_support::ScriptedPeer;

// Drives a channel against a scripted STOMP peer and checks both ends: the frames the peer
// receives and the lines the agent logs. A test starts a peer, points an agent at its port, starts
// the channel, then takes the peer's events and searches the log. Waiting for one kind of frame
// leaves earlier frames of other kinds to be taken later, so a reconnection shows as the second
// CONNECT. Where a test checks whether the event loop stops or goes on, run_loop() comes before
// start().
std::string url_of(const ScriptedPeer& peer) { return fmt::format("http://127.0.0.1:{}", peer.port()); }

// Cuts the receipt time-out to 1 s and keeps the rest of the test timing, so that a receipt that
// never comes leads to the retry or failure path quickly.
ChannelSettings quick_timing() {
    ChannelSettings timing = test_timing();
    timing.receipt_timeout = 1s;
    return timing;
}

TEST(ChannelWithScriptedPeer, QueueNotFoundStopsTheChannelAndTheEventLoop) {
    // Both loggers are captured because the search for the passcode at the end has to cover the
    // STOMP layer as well as the agent.
    LogCapture logs({"run_agent", "stomp"});
    ScriptedPeer peer({"--on-subscribe", "not_found"});
    ChannelUnderTest agent(url_of(peer), "gone", quick_timing());
    agent.run_loop();
    agent.channel().start();

    // Waiting for the loop to end comes first: the checks on is_running() and on the log below are
    // about the state after the shutdown.
    EXPECT_TRUE(agent.loop_stopped_within(30s));
    EXPECT_FALSE(agent.channel().is_running());
    const auto connect = peer.next_frame("CONNECT");
    EXPECT_EQ(connect["headers"].value("host", ""), "/");
    EXPECT_EQ(connect["headers"].value("login", ""), "/amq/queue/agent.gone");
    // Both numbers are milliseconds: the agent offers a heart-beat every 10 s and asks the broker
    // for the same.
    EXPECT_EQ(connect["headers"].value("heart-beat", ""), "10000,10000");
    const auto subscribe = peer.next_frame("SUBSCRIBE");
    EXPECT_EQ(subscribe["headers"].value("destination", ""), "/amq/queue/agent.gone");
    EXPECT_EQ(subscribe["headers"].value("id", ""), "1");
    // With client-individual each message is acknowledged on its own, and with a prefetch count of
    // 1 the broker holds back the next message until the current one is settled.
    EXPECT_EQ(subscribe["headers"].value("ack", ""), "client-individual");
    EXPECT_EQ(subscribe["headers"].value("prefetch-count", ""), "1");
    // The receipt requested here is what would confirm the subscription; the peer answers with an
    // error instead, so the log must not claim that the agent is waiting for instructions.
    EXPECT_FALSE(subscribe["headers"].value("receipt", "").empty());

    const std::string log = logs.text();
    EXPECT_NE(log.find("Received error frame: ERROR"), std::string::npos) << log;
    EXPECT_NE(log.find("The agent queue no longer exists on the server, probably because this agent has been "
                       "deleted. Shutting down."),
              std::string::npos);
    EXPECT_EQ(log.find("attempting to reconnect"), std::string::npos) << log;
    // The subscription was never confirmed.
    EXPECT_EQ(log.find("Waiting for instructions from ZAT server"), std::string::npos) << log;
    const std::string passcode = connect["headers"].value("passcode", "");
    // Guards the search below. A missing header yields an empty string, which find() locates at
    // position 0, and a very short one could match unrelated log text by chance.
    ASSERT_GT(passcode.size(), 20U);
    EXPECT_EQ(log.find(passcode), std::string::npos) << "the access token was logged";
}

TEST(ChannelWithScriptedPeer, OtherErrorFramesReconnect) {
    // One round has a message header that is not not_found, the other has no headers at all: a
    // frame without a message must lead to a reconnection too, not to a shutdown.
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
        // This takes the CONNECT of the first connection, which the wait for SUBSCRIBE above left
        // unread; without it the next line would be satisfied without any reconnection.
        peer.next_frame("CONNECT");
        peer.next_frame("CONNECT");  // the second connection
        EXPECT_EQ(peer.next_frame("SUBSCRIBE")["headers"].value("destination", ""), "/amq/queue/agent.kept");
        EXPECT_TRUE(agent.channel().is_running());
        // A limit of 0 ms does not wait: it asks whether the loop has stopped by now, which is
        // meaningful only because the new SUBSCRIBE has already been seen.
        EXPECT_FALSE(agent.loop_stopped_within(0ms));
        EXPECT_NE(logs.text().find("Received error frame: "), std::string::npos);
        EXPECT_EQ(logs.text().find("Shutting down"), std::string::npos);
    }
}

// RabbitMQ also answers not_found for a reply to an exchange that does not exist: only a refusal of the agent's
// own queue ends the agent; a refused reply is dropped and the channel reconnects.
TEST(ChannelWithScriptedPeer, NotFoundEndsTheAgentOnlyForItsOwnQueue) {
    LogCapture logs({"run_agent"});
    // No receipt comes for the SEND, so the reply is still pending when the error frame refers to
    // it.
    ScriptedPeer peer({"--receipts", "none"});
    ChannelUnderTest agent(url_of(peer), "kept", quick_timing());
    agent.run_loop();
    agent.channel().start();

    agent.channel().send_result("/exchange/no-such/x", "r-refused", "corr-refused", platform::msgpack::Map{});
    const auto send = peer.next_frame("SEND");
    // The receipt-id copied from the SEND ties this error to the reply. The message header alone
    // is the same not_found that ends the agent further down.
    peer.send_frame("ERROR", {{"message", "not_found"}, {"receipt-id", send["headers"].value("receipt", "")}},
                    "NOT_FOUND - no exchange 'no-such' in vhost '/'");
    peer.next_frame("CONNECT");
    peer.next_frame("CONNECT");  // the reconnection
    // find() and rfind() differ only when the line occurs at least twice, once for the first
    // subscription and once for the one after the reconnection. With no occurrence both return
    // npos, and with one they return the same position.
    EXPECT_TRUE(test_support::wait_until(
        [&] {
            return logs.text().find("Waiting for instructions from ZAT server") !=
                   logs.text().rfind("Waiting for instructions from ZAT server");
        },
        10s));
    EXPECT_TRUE(agent.channel().is_running());
    EXPECT_FALSE(agent.loop_stopped_within(0ms));
    EXPECT_NE(logs.text().find("The broker refused the reply to /exchange/no-such/x for request ID r-refused, which "
                               "is dropped: not_found"),
              std::string::npos)
        << logs.text();
    // Checked after the new subscription is confirmed, when a reply kept for another attempt could
    // go out again; silence for 500 ms shows that it was dropped.
    EXPECT_FALSE(peer.sees([](const nlohmann::json& e) { return e.value("command", "") == "SEND"; }, 500ms));

    // The same message header, but now no receipt-id points to a reply and the body names the
    // agent's own queue, so this one has to stop the loop.
    peer.send_frame("ERROR", {{"message", "not_found"}}, "NOT_FOUND - no queue 'agent.kept' in vhost '/'");
    EXPECT_TRUE(agent.loop_stopped_within(10s));
    EXPECT_NE(logs.text().find("Shutting down."), std::string::npos);
}

// A broker that takes the login and then refuses the subscription is retried with growing, jittered waits,
// never at handshake speed; the agent counts as connected only once its subscription is confirmed.
TEST(ChannelWithScriptedPeer, ARefusedSubscriptionIsRetriedWithBackOff) {
    LogCapture logs({"run_agent"});
    ScriptedPeer peer;
    ChannelSettings settings = quick_timing();
    // The waits start around 200 ms and are capped at 800 ms, which keeps several retries well
    // within the 3 s that the loop below allows for each CONNECT.
    settings.reconnect_backoff_initial = 200ms;
    settings.reconnect_backoff_max = 800ms;
    ChannelUnderTest agent(url_of(peer), "refusing", settings);
    agent.run_loop();
    agent.channel().start();
    peer.next_frame("SUBSCRIBE");

    // The refusal is set before the connection is cut, so that the first reconnection already
    // meets it. In the other order a quick reconnection could still be accepted.
    peer.refuse_subscriptions("access_refused");
    peer.close_clients();
    // The first connection's CONNECT is still unread and counts as one of the four, so reaching 4
    // takes three reconnections. The break ends the count there, as the agent would go on
    // retrying.
    int connects = 0;
    while (peer.sees([](const nlohmann::json& e) { return e.value("command", "") == "CONNECT"; }, 3s)) {
        if (++connects == 4) break;
    }
    EXPECT_EQ(connects, 4);  // it keeps trying
    peer.refuse_subscriptions("");
    // A second occurrence of the line means that a later subscription was confirmed; the first one
    // came from the start, before any refusal.
    EXPECT_TRUE(test_support::wait_until(
        [&] {
            const std::string log = logs.text();
            return log.find("Waiting for instructions from ZAT server") !=
                   log.rfind("Waiting for instructions from ZAT server");
        },
        10s))
        << logs.text();
    const std::string log = logs.text();
    EXPECT_NE(log.find("WARNING Failed to connect to server, retrying in "), std::string::npos) << log;
    EXPECT_NE(log.find("The broker refused the subscription to /amq/queue/agent.refusing: access_refused"),
              std::string::npos)
        << log;
    EXPECT_TRUE(agent.channel().is_running());
}

// Before its token expires the connection is renewed beside the current one: while the identity server is slow
// to hand out the next token, replies go on over the current connection; the switch-over sends none twice.
TEST(ChannelWithScriptedPeer, RenewsTheConnectionBesideTheCurrentOneWithoutStallingReplies) {
    const auto& identity = test_support::IdentityServer::shared();
    // The short token lifetime makes the renewal fall due within the test. The identity server is
    // shared between tests, which is why reset() is called on it at the end.
    identity.control("PATCH", fmt::format("/clients/{}", AGENT_CLIENT), {{"access_token_lifetime", 20}});
    ScriptedPeer peer;
    ChannelUnderTest agent(url_of(peer), "renewed", quick_timing());
    agent.run_loop();
    agent.channel().start();
    peer.wait_for_event("open");
    // Set only after the first connection is open, so that the 3 s delay falls on the token for
    // the renewal and not on the first login.
    identity.control("POST", "/token-responses", {{"delay_ms", 3000}});

    std::atomic<bool> writing = true;
    // Sends replies numbered 0, 1, 2 and so on, one about every 50 ms, across the whole
    // switch-over. The numbers let the test tell a lost reply from a repeated one.
    std::thread writer([&] {
        for (int n = 0; writing; ++n) {
            agent.channel().send_result("/queue/r", "r-renewed", "corr-renewed",
                                        platform::msgpack::Map{{"output", std::to_string(n)}}, true);
            std::this_thread::sleep_for(50ms);
        }
    });
    // Accepts whatever event comes next, so events are taken in order of arrival and the outputs
    // are recorded in the order the peer received them. The 40 s leave time for the renewal to
    // begin.
    const auto next_event = [&] { return peer.wait_for([](const nlohmann::json&) { return true; }, 40s); };
    const auto command_of = [](const nlohmann::json& event) { return event.value("command", ""); };
    std::vector<int> outputs;
    const auto record_send = [&](const nlohmann::json& event) {
        const auto record = platform::msgpack::decode(test_support::from_hex(event.at("body_hex").get<std::string>()));
        outputs.push_back(std::stoi(record.find("details")->find("output")->as_string()));
    };
    int sends_while_renewing = 0;
    bool renewing = false;
    // The first connection's open event is already taken, so the next one belongs to the renewal.
    // The first CONNECT is passed over because renewing is still false; the loop ends at the
    // CONNECT of the new connection.
    for (nlohmann::json event = next_event(); command_of(event) != "CONNECT" || !renewing; event = next_event()) {
        if (event.value("event", "") == "open") renewing = true;
        if (command_of(event) != "SEND") continue;
        record_send(event);
        if (renewing) ++sends_while_renewing;
    }
    // The count runs from the new connection's open to its CONNECT. At one reply per 50 ms a delay
    // of 3000 ms has room for about 60, so 10 leaves a wide margin for a slow machine.
    EXPECT_GE(sends_while_renewing, 10) << "the replies stalled while the next connection was made";
    // Reads on until the peer reports a closed connection, recording the replies that arrive
    // during the switch-over.
    for (nlohmann::json event = next_event(); event.value("event", "") != "closed"; event = next_event()) {
        if (command_of(event) == "SEND") record_send(event);
    }
    // Five more replies after the close show that the new connection carries them.
    const std::size_t switched = outputs.size();
    while (outputs.size() < switched + 5) {
        const auto event = next_event();
        if (command_of(event) == "SEND") record_send(event);
    }
    // The writer uses the agent and the flag by reference, so it has to be joined before either
    // goes out of scope.
    writing = false;
    writer.join();
    identity.reset();
    // Each number must be one above the last: 7, 7 would be a reply sent twice, 7, 9 a lost one
    // and 8, 7 a change of order.
    for (std::size_t i = 1; i < outputs.size(); ++i) EXPECT_EQ(outputs[i], outputs[i - 1] + 1) << i;
}

TEST(ChannelWithScriptedPeer, RefusedConnectFailsStart) {
    ScriptedPeer peer({"--connect", "refuse"});
    ChannelUnderTest agent(url_of(peer), "refused", quick_timing());
    // A refusal during the first connect reaches the caller of start() as an exception, and the
    // channel is left not running.
    EXPECT_THROW(agent.channel().start(), platform::stomp::ConnectFailed);
    EXPECT_FALSE(agent.channel().is_running());
}

TEST(ChannelWithScriptedPeer, UnconfirmedSendsAreRetriedWithOneReceiptIdThenGivenUp) {
    LogCapture logs({"run_agent"});
    ScriptedPeer peer({"--receipts", "none"});
    ChannelSettings settings = quick_timing();
    settings.max_attempts = 3;
    // The wait doubles from this factor: 0.05 s before attempt 2 and 0.1 s before attempt 3, as
    // the log lines below spell out. Each attempt also waits 1 s for its receipt.
    settings.backoff_factor = 0.05;
    ChannelUnderTest agent(url_of(peer), "silent", settings);
    agent.channel().start();

    agent.channel().send_result("/reply-queue/x", "r-x", "corr-x", platform::msgpack::Map{});
    std::vector<std::string> receipts;
    for (int i = 0; i < 3; ++i) {
        const auto send = peer.next_frame("SEND");
        EXPECT_EQ(send["headers"].value("destination", ""), "/reply-queue/x");
        EXPECT_EQ(send["headers"].value("correlation-id", ""), "corr-x");
        receipts.push_back(send["headers"].value("receipt", ""));
    }
    // All three attempts carry the same receipt ID: a retry is the same message again, not a new
    // one.
    EXPECT_EQ(receipts[0], receipts[1]);
    EXPECT_EQ(receipts[1], receipts[2]);
    ASSERT_TRUE(test_support::wait_until(
        [&] { return logs.text().find("dropped after 3 attempts") != std::string::npos; }, 10s))
        << logs.text();
    const std::string log = logs.text();
    EXPECT_NE(log.find("Retrying message in 0.05 seconds (attempt 2)"), std::string::npos) << log;
    EXPECT_NE(log.find("Retrying message in 0.1 seconds (attempt 3)"), std::string::npos) << log;
    EXPECT_NE(log.find("Error in VEDriveResponseProcessor: the reply to /reply-queue/x for request ID r-x is dropped "
                       "after 3 attempts: Timed out waiting for STOMP receipt"),
              std::string::npos)
        << log;
}

// A channel on a broker that never confirms anything, with one reply sent and waiting for its receipt.
struct ReplyAwaitingReceipt {
    explicit ReplyAwaitingReceipt(const std::string& agent_id)
        : agent(url_of(peer), agent_id, [] {
              ChannelSettings settings = test_timing();
              // Far longer than the limits in the tests that use this struct, so a quick resend or
              // stop there cannot come from the receipt time-out running out.
              settings.receipt_timeout = 20s;
              return settings;
          }()) {
        agent.run_loop();
        agent.channel().start();
        agent.channel().send_result("/reply-queue/x", "r-" + agent_id, "corr-" + agent_id, platform::msgpack::Map{});
        // Returning only after the peer has the SEND guarantees that the reply is on the wire and
        // unconfirmed when a test cuts the connection or stops the channel.
        send = peer.next_frame("SEND");
    }

    // Has to stay before agent: members are initialised in this order and the agent's URL needs
    // the peer's port. In reverse, the agent is destroyed while the peer still exists.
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
    // 3 s is enough for a reconnection but far below the 20 s receipt time-out, so the resend must
    // have been set off by the lost connection.
    EXPECT_LT(std::chrono::steady_clock::now() - closed, 3s) << logs.text();
    EXPECT_EQ(again["headers"].value("receipt", ""), waiting.send["headers"].value("receipt", ""));
    EXPECT_NE(logs.text().find("Retrying message once the broker connection is back"), std::string::npos)
        << logs.text();
}

// Stopping while a reply waits for its receipt ends the wait at once, and nothing after it speaks of retries.
TEST(ChannelWithScriptedPeer, StopEndsAReceiptWaitAtOnce) {
    LogCapture logs({"run_agent"});
    ReplyAwaitingReceipt waiting("stopping");
    // Marks the end of the log so far, so that the searches below see only what was written from
    // the stop on.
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

// A stop while a procedure runs ends the procedure's processes, even a script that ignores the request to end
// and the child it left running, and every thread of the channel is joined: nothing of it runs on when the
// agent's main returns.
TEST(ChannelWithScriptedPeer, StopEndsARunningProcedureAndJoinsEveryThread) {
    LogCapture logs({"run_agent"});
    test_support::TempDir scratch("zat-stop-procedure");
    const std::filesystem::path pid_file = scratch.path() / "sleeper.pid";
    ScriptedPeer peer;
    ChannelUnderTest agent(url_of(peer), "stopping-work", quick_timing());
    agent.run_loop();
    agent.channel().start();
    peer.next_frame("SUBSCRIBE");

    // The ignored TERM is inherited by the background sleep, so asking politely ends neither. The
    // sleep's process ID is written before "started" is printed, so once that output shows up the
    // file can be read; wait keeps the shell running.
    const std::string script = "trap '' TERM\nsleep 300 &\necho $! > '" + pid_file.string() + "'\necho started\nwait\n";
    const platform::msgpack::Value request(platform::msgpack::Map{
        {"request_id", "r-stop"},
        {"procedure", "execute_command"},
        {"arguments",
         platform::msgpack::Map{{"filename", "stubborn.sh"}, {"space_id", "stop"}, {"contents", script}}}});
    peer.send_frame("MESSAGE",
                    {{"subscription", "1"},
                     {"message-id", "m-stop"},
                     {"destination", "/amq/queue/agent.stopping-work"},
                     {"reply-to", "/reply-queue/x"},
                     {"correlation-id", "c-stop"}},
                    platform::msgpack::encode(request));
    ASSERT_TRUE(
        test_support::wait_until([&] { return logs.text().find("Output: \"started") != std::string::npos; }, 20s))
        << logs.text();
    // Stays 0 if the file cannot be read, and the assertion then ends the test: kill(0, 0) would
    // address the test's own process group and succeed.
    pid_t sleeper = 0;
    std::ifstream(pid_file) >> sleeper;
    ASSERT_GT(sleeper, 0);

    const auto started = std::chrono::steady_clock::now();
    agent.channel().stop();
    // The 2 s limit covers stop() and close_connection() together, including the forced end of a
    // script that ignores TERM.
    EXPECT_TRUE(agent.channel().close_connection()) << logs.text();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
    EXPECT_TRUE(agent.loop_stopped_within(1s));
    // Killed and reaped by the procedure's own child (the script's shell) or handed to init: either way gone.
    EXPECT_TRUE(test_support::wait_until([&] { return ::kill(sleeper, 0) != 0; }, 2s));
    EXPECT_EQ(logs.text().find("did not end in time"), std::string::npos) << logs.text();
}

}  // namespace
}  // namespace lumora::run_agent::testing
