// The STOMP client against a scripted WebSocket peer, for what the real broker does not show on demand.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

using namespace std::string_literals;

#include "platform/stomp/connection.hpp"
#include "recording_listener.hpp"
#include "support/stomp_peer/stomp_peer.hpp"

namespace platform::stomp::testing {
namespace {

using test_support::ScriptedPeer;

ConnectionOptions peer_options(const ScriptedPeer& peer) {
    ConnectionOptions options;
    options.host = "127.0.0.1";
    options.port = peer.port();
    options.path = "/mq/vedrive";
    options.login = "agent";
    options.passcode = "token-abcd";
    return options;
}

TEST(StompConnectionWithScriptedPeer, RefusedConnectFailsConnectAndClosesTheSocket) {
    ScriptedPeer peer({"--connect", "refuse"});
    auto listener = std::make_shared<RecordingListener>();
    Connection connection(peer_options(peer), listener);
    EXPECT_THROW(
        {
            try {
                connection.connect();
            } catch (const ConnectFailed& error) {
                EXPECT_NE(std::string(error.what()).find("Bad CONNECT"), std::string::npos) << error.what();
                throw;
            }
        },
        ConnectFailed);

    const auto connect = peer.next_frame("CONNECT");
    EXPECT_EQ(connect["headers"], nlohmann::json({{"accept-version", "1.2"},
                                                  {"host", "/"},
                                                  {"heart-beat", "10000,10000"},
                                                  {"login", "agent"},
                                                  {"passcode", "token-abcd"}}));
    peer.wait_for_event("closed", 10s);  // the peer left the socket open: the client closed it
    EXPECT_EQ(listener->count("on_connected") + listener->count("on_disconnected"), 0);
}

// Acknowledges each message and disconnects on an ERROR frame, from inside the callbacks, as the agent's
// channel does on the receiver thread.
class ReactingListener : public RecordingListener {
public:
    Connection* connection = nullptr;
    void on_message(const Frame& frame) override {
        RecordingListener::on_message(frame);
        connection->ack(frame.header_or("message-id"));
    }
    void on_error(const Frame& frame) override {
        RecordingListener::on_error(frame);
        connection->disconnect();
    }
};

TEST(StompConnectionWithScriptedPeer, DeliversMessagesAndErrorsToTheListener) {
    ScriptedPeer peer({"--on-subscribe", "not_found"});
    auto listener = std::make_shared<ReactingListener>();
    Connection connection(peer_options(peer), listener);
    listener->connection = &connection;
    connection.connect();

    // A text WebSocket message is accepted like a binary one; header values are unescaped.
    peer.send_raw("MESSAGE\nmessage-id:m\\c1\nreply-to:/reply-queue/x\ncorrelation-id:c1\n\nbody\0"s, true);
    const auto message = listener->wait_for("on_message");
    ASSERT_TRUE(message);
    EXPECT_EQ(message->header_or("message-id"), "m:1");
    EXPECT_EQ(message->body, "body");
    EXPECT_EQ(peer.next_frame("ACK")["headers"]["id"], "m:1");

    connection.subscribe("/amq/queue/agent.gone", "1", "client-individual");
    const auto error = listener->wait_for("on_error");
    ASSERT_TRUE(error);
    EXPECT_EQ(error->header_or("message"), "not_found");
    EXPECT_EQ(error->body, "no queue /amq/queue/agent.gone");
    peer.next_frame("DISCONNECT");
    EXPECT_TRUE(listener->wait_for("on_disconnected"));
    EXPECT_EQ(listener->count("on_disconnected"), 1);
}

TEST(StompConnectionWithScriptedPeer, ClosesAConnectionWhoseHeartBeatsStop) {
    // The peer promises a heart-beat every 300 ms and never sends one.
    ScriptedPeer peer({"--heartbeat", "300,300"});
    ConnectionOptions options = peer_options(peer);
    options.heartbeat_send = 300ms;
    options.heartbeat_receive = 300ms;
    auto listener = std::make_shared<RecordingListener>();
    Connection connection(options, listener);
    const auto start = std::chrono::steady_clock::now();
    connection.connect();
    peer.wait_for_event("heartbeat", 2s);  // ours keep going meanwhile
    ASSERT_TRUE(listener->wait_for("on_disconnected", 5s));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 600ms);
    EXPECT_THROW(connection.send("/queue/x", "late"), NotConnected);
    peer.wait_for_event("closed", 10s);
}

// A peer that stops reading in the middle of a large SEND: the write stops moving, and the connection ends
// within the heart-beat window instead of when TCP gives up, many minutes later.
TEST(StompConnectionWithScriptedPeer, AbortsAConnectionWhoseWriteStopsMoving) {
    ScriptedPeer peer;
    ConnectionOptions options = peer_options(peer);
    options.heartbeat_send = 300ms;
    options.heartbeat_receive = 0ms;
    auto listener = std::make_shared<RecordingListener>();
    Connection connection(options, listener);
    connection.connect();
    peer.stop_reading();
    // Far more than the socket buffers of both ends hold.
    EXPECT_THROW(connection.send("/queue/x", std::string(64 * 1024 * 1024, 'x')), NotConnected);
    EXPECT_TRUE(listener->wait_for("on_disconnected", 5s));
    EXPECT_FALSE(connection.is_connected());
}

TEST(StompConnectionWithScriptedPeer, ClosesTheConnectionOnAMalformedFrame) {
    ScriptedPeer peer;
    auto listener = std::make_shared<RecordingListener>();
    Connection connection(peer_options(peer), listener);
    connection.connect();
    peer.send_raw("MESSAGE\nbad:escape\\t\n\n\0"s);
    ASSERT_TRUE(listener->wait_for("on_disconnected", 10s));
    EXPECT_EQ(listener->count("on_message"), 0);
    EXPECT_FALSE(connection.is_connected());
}

TEST(StompConnectionWithScriptedPeer, GivesUpOpeningAfterTheAllowedAttempts) {
    ConnectionOptions options;
    options.host = "127.0.0.1";
    options.port = 1;  // nothing listens there
    options.path = "/mq/vedrive";
    options.max_open_attempts = 3;
    options.open_backoff_initial = 10ms;
    Connection connection(options, std::make_shared<RecordingListener>());
    try {
        connection.connect();
        FAIL() << "connected to a closed port";
    } catch (const ConnectFailed& error) {
        EXPECT_NE(std::string(error.what()).find("Could not open ws://127.0.0.1:1/mq/vedrive after 3 attempts"),
                  std::string::npos)
            << error.what();
    }
}

}  // namespace
}  // namespace platform::stomp::testing
