// The STOMP client against a private RabbitMQ with Web-STOMP (ws and wss).
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <atomic>
#include <thread>

#include "platform/log/loggers.hpp"
#include "platform/msgpack/codec.hpp"
#include "platform/stomp/connection.hpp"
#include "recording_listener.hpp"
#include "support/common/log_capture.hpp"
#include "support/rabbitmq/rabbitmq.hpp"
#include "support/stomp_peer/bin_json.hpp"
#include "support/stomp_peer/stomp_peer.hpp"

namespace platform::stomp::testing {
namespace {

using test_support::RabbitMqEnvironment;
using test_support::ServerSide;

const std::string QUEUE = "agent.a1";
// The /amq/queue/ prefix addresses a queue that already exists and does not declare it, so the
// broker options have to create it.
const std::string DESTINATION = "/amq/queue/agent.a1";
const std::string AGENT_PASSCODE = "agent-passcode-1234";
const std::string SERVER_PASSCODE = "server-passcode-1234";

test_support::RabbitMqOptions broker_options() {
    test_support::RabbitMqOptions options;
    options.tls = true;
    // The agent's patterns let it read its own queue and publish through the default exchange,
    // which is the way replies travel. The server user has no such patterns.
    options.users = {{"agent", AGENT_PASSCODE, "^$", "^amq\\.default$", "^agent\\.a1$"}, {"server", SERVER_PASSCODE}};
    options.queues = {QUEUE};
    return options;
}

// Registered during static initialization, before the tests run, and GoogleTest takes ownership of
// the environment. It has to stay below the constants above, because broker_options() reads them
// and they are initialized in order of definition. All tests here share this broker and its queue,
// so a message left unacknowledged could turn up in another test.
[[maybe_unused]] const auto* const broker_environment =
    ::testing::AddGlobalTestEnvironment(new RabbitMqEnvironment(broker_options()));

// Every record of the STOMP client, at every level.
std::unique_ptr<test_support::LogCapture> capture_stomp_log() {
    // The level is lowered so that the searches for a leaked passcode also cover the most detailed
    // records.
    platform::log::get_logger("stomp")->set_level(spdlog::level::trace);
    return std::make_unique<test_support::LogCapture>(std::vector<std::string>{"stomp"});
}

test_support::RabbitMq& broker() { return RabbitMqEnvironment::broker(); }

// Asks the broker for its port at each call, so a reconnect after a restart uses the current
// value.
ConnectionOptions agent_options() {
    ConnectionOptions options;
    options.host = "127.0.0.1";
    options.port = broker().ws_port();
    options.path = "/mq/vedrive";
    options.login = "agent";
    options.passcode = AGENT_PASSCODE;
    return options;
}

std::unique_ptr<ServerSide> server_side() {
    return std::make_unique<ServerSide>(fmt::format("ws://127.0.0.1:{}/mq/vedrive", broker().ws_port()), "server",
                                        SERVER_PASSCODE);
}

using SslContext = std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)>;

// With no CA file the context trusts no authority at all, since a new one starts without any. Peer
// verification is on in both cases, so such a context must fail the handshake.
SslContext client_context(const std::filesystem::path& ca_file) {
    SslContext context(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
    if (!ca_file.empty()) {
        EXPECT_EQ(SSL_CTX_load_verify_locations(context.get(), ca_file.c_str(), nullptr), 1);
    }
    return context;
}

TEST(StompConnectionWithBroker, SubscribesAcknowledgesAndSendsWithReceipt) {
    const auto logs = capture_stomp_log();
    auto listener = std::make_shared<RecordingListener>();
    Connection connection(agent_options(), listener);
    connection.connect();
    // The zero wait shows that connect() returns only after the listener has been told.
    ASSERT_TRUE(listener->wait_for("on_connected", 0s));
    EXPECT_TRUE(connection.is_connected());
    // In this mode an acknowledgement covers one message only, not the earlier ones as well.
    connection.subscribe(DESTINATION, "1", "client-individual");

    auto server = server_side();
    // The length 3 is given because the blob starts with a NUL, which would otherwise end the
    // string. NUL also ends a STOMP frame and a newline ends a header line, so these bytes show
    // that the body arrives intact.
    server->request(QUEUE, "corr-1",
                    {{"request_id", "r1"},
                     {"procedure", "start_qte"},
                     {"arguments", {{"blob", test_support::bin(std::string("\x00\xff\n", 3))}}}});
    const auto message = listener->wait_for("on_message");
    ASSERT_TRUE(message);
    EXPECT_EQ(message->header_or("correlation-id"), "corr-1");
    // The broker replaces the server's reply address with one that can be sent to directly, so the
    // agent needs no knowledge of the server's queue.
    const std::string reply_to = message->header_or("reply-to");
    EXPECT_TRUE(reply_to.starts_with("/reply-queue/")) << reply_to;
    const msgpack::Value request = msgpack::decode(message->body);
    EXPECT_EQ(request.find("procedure")->as_string(), "start_qte");
    EXPECT_EQ(request.find("arguments")->find("blob")->as_binary().bytes, std::string("\x00\xff\n", 3));
    connection.ack(message->header_or("message-id"));

    const std::string reply = msgpack::encode(msgpack::Map{{"message_type", "RESULT"}, {"request_id", "r1"}});
    // The receipt header makes the broker confirm that it has handled the frame. That says nothing
    // about the server having read the reply, which is checked separately below.
    connection.send(reply_to, reply, {{"correlation-id", "corr-1"}, {"receipt", "receipt-1"}});
    const auto receipt = listener->wait_for("on_receipt");
    ASSERT_TRUE(receipt);
    EXPECT_EQ(receipt->header_or("receipt-id"), "receipt-1");
    const auto answer = server->next_reply();
    EXPECT_EQ(answer["headers"].value("correlation-id", ""), "corr-1");
    EXPECT_EQ(test_support::from_hex(answer["body_hex"].get<std::string>()), reply);

    connection.disconnect();
    ASSERT_TRUE(listener->wait_for("on_disconnected"));
    EXPECT_FALSE(connection.is_connected());
    // Once disconnected, the client refuses the call itself instead of dropping the
    // acknowledgement silently.
    EXPECT_THROW(connection.ack("T_1@@1"), NotConnected);

    // Acknowledged means gone: a new connection gets nothing.
    auto second_listener = std::make_shared<RecordingListener>();
    Connection second(agent_options(), second_listener);
    second.connect();
    second.subscribe(DESTINATION, "1", "client-individual");
    // A message that was not acknowledged would return to the queue when its connection closed and
    // be delivered here.
    EXPECT_FALSE(second_listener->wait_for("on_message", 1500ms));

    const std::string log = logs->text();
    // Also proves that the capture works, as an empty log would pass the passcode check below
    // without showing anything.
    EXPECT_NE(log.find("Connected to ws://127.0.0.1"), std::string::npos) << log;
    EXPECT_EQ(log.find(AGENT_PASSCODE), std::string::npos) << log;
}

TEST(StompConnectionWithBroker, RefusedLoginFailsConnect) {
    const auto logs = capture_stomp_log();
    auto listener = std::make_shared<RecordingListener>();
    ConnectionOptions options = agent_options();
    options.passcode = "wrong-passcode-5678";
    Connection connection(options, listener);
    try {
        connection.connect();
        FAIL() << "connected with a wrong passcode";
    } catch (const ConnectFailed& error) {
        // The broker's own reason has to reach the caller, so that a wrong login can be told from
        // a network failure.
        EXPECT_NE(std::string(error.what()).find("refused the connection: Bad CONNECT"), std::string::npos)
            << error.what();
    }
    EXPECT_FALSE(connection.is_connected());
    EXPECT_THROW(connection.subscribe(DESTINATION, "1"), NotConnected);
    // A connection that never opened reports neither event, so a listener that reconnects on loss
    // is not triggered by a refused login.
    EXPECT_EQ(listener->count("on_connected") + listener->count("on_disconnected"), 0);
    EXPECT_FALSE(logs->contains("wrong-passcode-5678"));
}

// Reconnects the way the agent's channel does: a fresh connection made from on_disconnected, on the
// receiver thread of the lost one, replacing (and so destroying) it there.
class ReconnectingListener : public RecordingListener, public std::enable_shared_from_this<ReconnectingListener> {
public:
    // Connects and subscribes before taking the mutex, because connecting may last as long as the
    // broker is down and ack() needs the same mutex. The listener must already be owned by a
    // shared_ptr, or shared_from_this() throws.
    void reconnect() {
        auto next = std::make_unique<Connection>(agent_options(), shared_from_this());
        next->connect();
        next->subscribe(DESTINATION, "1", "client-individual");
        std::lock_guard lock(mutex_);
        connection_ = std::move(next);
    }

    void on_disconnected() override {
        // Recorded first, so a test waiting for the loss wakes at once and not after the whole
        // reconnect.
        RecordingListener::on_disconnected();
        if (!stopping_) {
            reconnect();
        }
    }

    // The lock keeps the connection from being replaced and destroyed during the call. It must not
    // be called before the first reconnect() or after stop(), when there is no connection to use.
    void ack(const std::string& message_id) {
        std::lock_guard lock(mutex_);
        connection_->ack(message_id);
    }

    void stop() {
        // Set before disconnecting, since the disconnect itself triggers on_disconnected(), which
        // would otherwise open a new connection.
        stopping_ = true;
        std::unique_ptr<Connection> last;
        {
            std::lock_guard lock(mutex_);
            // Moved out under the lock but disconnected without it, so the mutex is not held while
            // callbacks run. The local pointer keeps the connection alive until its last event has
            // been seen, and then destroys it on this thread.
            last = std::move(connection_);
        }
        last->disconnect();
        EXPECT_TRUE(wait_for("on_disconnected"));
    }

private:
    std::mutex mutex_;
    std::unique_ptr<Connection> connection_;
    // Written by the test's thread and read on a receiver thread.
    std::atomic<bool> stopping_ = false;
};

TEST(StompConnectionWithBroker, ReconnectsAfterABrokerRestart) {
    auto listener = std::make_shared<ReconnectingListener>();
    // The first connection is made on the test's thread, and later ones on the receiver thread of
    // the connection that was lost.
    listener->reconnect();
    ASSERT_TRUE(listener->wait_for("on_connected", 0s));
    auto server = server_side();

    broker().stop();
    ASSERT_TRUE(listener->wait_for("on_disconnected", 10s));
    // The replacement is stored only once it has connected, so during the outage this still
    // reaches the lost connection, which refuses.
    EXPECT_THROW(listener->ack("T_1@@1"), NotConnected);
    std::this_thread::sleep_for(1s);  // the new connection keeps trying to open its socket meanwhile
    broker().start();

    ASSERT_TRUE(listener->wait_for("on_connected", 30s));
    // The server side loses its connection in the restart as well, so it has to be back before it
    // can send the request.
    server->wait_for_event("connected", 30s);
    server->request(QUEUE, "corr-after-restart", {{"request_id", "r2"}, {"procedure", "stop_qte"}});
    const auto message = listener->wait_for("on_message");
    ASSERT_TRUE(message);
    EXPECT_EQ(message->header_or("correlation-id"), "corr-after-restart");
    listener->ack(message->header_or("message-id"));
    listener->stop();
}

TEST(StompConnectionWithBroker, WssVerifiesTheBrokerAgainstTheGivenCa) {
    ConnectionOptions options = agent_options();
    options.host = "localhost";
    options.port = broker().wss_port();
    {
        // The options carry only a raw pointer, so the context is declared before the connection
        // and is freed after it.
        const SslContext trusted = client_context(broker().ca_file());
        options.tls_context = trusted.get();
        auto listener = std::make_shared<RecordingListener>();
        Connection connection(options, listener);
        // Setting a TLS context is what changes the scheme from ws to wss.
        EXPECT_EQ(connection.url(), fmt::format("wss://localhost:{}/mq/vedrive", options.port));
        connection.connect();
        // Sent as a raw frame to attach a receipt, whose arrival proves that frames pass both ways
        // over TLS and that the broker handled the subscription.
        connection.send_frame(
            Frame{"SUBSCRIBE",
                  {{"destination", DESTINATION}, {"id", "7"}, {"ack", "client-individual"}, {"receipt", "s7"}},
                  {}});
        const auto receipt = listener->wait_for("on_receipt");
        ASSERT_TRUE(receipt);
        EXPECT_EQ(receipt->header_or("receipt-id"), "s7");
        connection.disconnect();
        EXPECT_TRUE(listener->wait_for("on_disconnected"));
    }
    const SslContext untrusted = client_context({});
    // The earlier context was freed at the end of its block, so the pointer has to be replaced
    // before the options are used again.
    options.tls_context = untrusted.get();
    // Failed handshakes are retried like other failures to open, so a small limit ends the test
    // soon and fixes the count in the message.
    options.max_open_attempts = 2;
    Connection connection(options, std::make_shared<RecordingListener>());
    try {
        connection.connect();
        FAIL() << "connected to a broker whose CA is not trusted";
    } catch (const ConnectFailed& error) {
        EXPECT_NE(std::string(error.what()).find("after 2 attempts: TLS handshake"), std::string::npos) << error.what();
        // This is OpenSSL's own wording, and it separates a rejected certificate from other
        // handshake failures.
        EXPECT_NE(std::string(error.what()).find("certificate verify failed"), std::string::npos) << error.what();
    }
}

// The broker drops connections that stay silent for 60 s; heart-beats must keep an idle agent connected.
TEST(StompConnectionWithBroker, SurvivesMoreThanSixtySecondsIdle) {
    auto listener = std::make_shared<RecordingListener>();
    Connection connection(agent_options(), listener);
    connection.connect();
    connection.subscribe(DESTINATION, "1", "client-individual");
    // Five seconds more than the broker's limit, with no traffic from the test itself.
    std::this_thread::sleep_for(65s);
    EXPECT_TRUE(connection.is_connected());
    EXPECT_EQ(listener->count("on_disconnected"), 0);

    auto server = server_side();
    // A connected flag alone could be stale, so a real request has to come through the
    // subscription made before the pause.
    server->request(QUEUE, "corr-idle", {{"request_id", "r3"}, {"procedure", "start_qte"}});
    const auto message = listener->wait_for("on_message");
    ASSERT_TRUE(message);
    // Leaves the shared queue empty for whichever test runs next.
    connection.ack(message->header_or("message-id"));
    connection.disconnect();
    EXPECT_TRUE(listener->wait_for("on_disconnected"));
}

}  // namespace
}  // namespace platform::stomp::testing
