// The STOMP client through a real forward proxy (squid with basic authentication) to a private RabbitMQ.
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include "platform/log/loggers.hpp"
#include "platform/log/secrets.hpp"
#include "platform/stomp/connection.hpp"
#include "recording_listener.hpp"
#include "support/common/forward_proxy.hpp"
#include "support/common/log_capture.hpp"
#include "support/rabbitmq/rabbitmq.hpp"

namespace platform::stomp::testing {
namespace {

using test_support::RabbitMqEnvironment;
using namespace std::chrono_literals;

// Names the same queue as the "agent.p1" that broker_options() declares, so the two must change
// together.
const std::string DESTINATION = "/amq/queue/agent.p1";
const std::string AGENT_PASSCODE = "agent-passcode-1234";
const std::string PROXY_USER = "agent-proxy";
const std::string PROXY_PASSWORD = "proxy-secret-5678";

// The account may use only what the tests need. The patterns are anchored: "^agent\.p1$" matches
// the queue agent.p1 but not agent.p10, and "^$" matches only an empty name.
test_support::RabbitMqOptions broker_options() {
    test_support::RabbitMqOptions options;
    options.tls = true;
    options.users = {{"agent", AGENT_PASSCODE, "^$", "^amq\\.default$", "^agent\\.p1$"}};
    options.queues = {"agent.p1"};
    return options;
}

// Initializing this variable registers the environment before main() runs the tests. GoogleTest
// takes ownership of the object, so nothing here may delete it.
[[maybe_unused]] const auto* const broker_environment =
    ::testing::AddGlobalTestEnvironment(new RabbitMqEnvironment(broker_options()));

test_support::RabbitMq& broker() { return RabbitMqEnvironment::broker(); }

class ThroughProxy : public ::testing::Test {
protected:
    ThroughProxy() {
        // As the agent's proxy decision does when it reads a proxy URL.
        platform::log::register_secret(PROXY_PASSWORD);
        // The body runs after proxy_ and logs_ are constructed. Trace level lets the checks for
        // leaked passwords cover the most detailed lines too.
        platform::log::get_logger("stomp")->set_level(spdlog::level::trace);
    }
    ~ThroughProxy() override { platform::log::unregister_secret(PROXY_PASSWORD); }

    // The password is a parameter so that a test can pass a wrong one. The port is the broker's
    // plain WebSocket port; a TLS test must replace the port and add a context.
    ConnectionOptions options_through_proxy(const std::string& password) const {
        ConnectionOptions options;
        options.host = "127.0.0.1";
        options.port = broker().ws_port();
        options.path = "/mq/vedrive";
        options.login = "agent";
        options.passcode = AGENT_PASSCODE;
        options.proxy = TunnelProxy{"127.0.0.1", proxy_.port(), PROXY_USER, password};
        return options;
    }

    test_support::ForwardProxy proxy_{PROXY_USER, PROXY_PASSWORD};
    test_support::LogCapture logs_{{"stomp"}};
};

// The receipt shows that the broker handled the SUBSCRIBE, so frames pass through the tunnel both
// ways. A failed ASSERT returns only from this helper, and the calling test goes on.
void subscribe_with_receipt(Connection& connection, RecordingListener& listener) {
    connection.send_frame(Frame{
        "SUBSCRIBE", {{"destination", DESTINATION}, {"id", "1"}, {"ack", "client-individual"}, {"receipt", "r1"}}, {}});
    const auto receipt = listener.wait_for("on_receipt");
    ASSERT_TRUE(receipt);
    EXPECT_EQ(receipt->header_or("receipt-id"), "r1");
}

TEST_F(ThroughProxy, WsAndWssGoThroughTheProxysTunnel) {
    using SslContext = std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)>;
    // Declared before the connections because the options hold only a raw pointer to it.
    const SslContext trusted(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
    SSL_CTX_set_verify(trusted.get(), SSL_VERIFY_PEER, nullptr);
    ASSERT_EQ(SSL_CTX_load_verify_locations(trusted.get(), broker().ca_file().c_str(), nullptr), 1);
    ConnectionOptions ws = options_through_proxy(PROXY_PASSWORD);
    ConnectionOptions wss = ws;
    wss.host = "localhost";  // the name in the broker's certificate: checked through the tunnel too
    wss.port = broker().wss_port();
    wss.tls_context = trusted.get();
    for (const auto& [options, target] : {std::pair{ws, "CONNECT 127.0.0.1:" + std::to_string(ws.port)},
                                          std::pair{wss, "CONNECT localhost:" + std::to_string(wss.port)}}) {
        SCOPED_TRACE(target);
        // A new listener for each round keeps events of the ws connection from satisfying the
        // waits of the wss one.
        auto listener = std::make_shared<RecordingListener>();
        Connection connection(options, listener);
        connection.connect();
        subscribe_with_receipt(connection, *listener);
        connection.disconnect();
        EXPECT_TRUE(listener->wait_for("on_disconnected"));
        // Squid logs a tunnel when it ends, so this comes after disconnect() and waits. The user
        // name after the target shows that the proxy accepted the login.
        EXPECT_TRUE(proxy_.wait_for_access(target + " " + PROXY_USER, 10s)) << proxy_.access_log();
    }
    EXPECT_FALSE(logs_.contains(PROXY_PASSWORD));
}

TEST_F(ThroughProxy, ARefusalIsAWarningWithTheProxysStatusAndTheOpeningIsRetried) {
    ConnectionOptions options = options_through_proxy("wrong-password-9012");
    // Two attempts are the fewest that show a retry, and the short backoff keeps the test quick.
    options.max_open_attempts = 2;
    options.open_backoff_initial = 10ms;
    auto listener = std::make_shared<RecordingListener>();
    Connection connection(options, listener);
    // Stops after "407 " so that the proxy's wording of the reason does not matter.
    const std::string refusal =
        fmt::format("Proxy http://127.0.0.1:{} refused CONNECT 127.0.0.1:{}: 407 ", proxy_.port(), broker().ws_port());
    try {
        connection.connect();
        FAIL() << "connected with a wrong proxy password";
    } catch (const ConnectFailed& error) {
        EXPECT_NE(std::string(error.what()).find("after 2 attempts: " + refusal), std::string::npos) << error.what();
    }
    EXPECT_EQ(listener->count("on_connected"), 0);
    bool warned = false;
    for (const auto& record : logs_.records()) {
        // Both parts must be in one record; searching the joined text could match pieces of
        // different lines.
        warned = warned || (record.find(" WARNING Could not open ws://") != std::string::npos &&
                            record.find("(attempt 1): " + refusal) != std::string::npos);
    }
    EXPECT_TRUE(warned) << logs_.text();
    EXPECT_TRUE(proxy_.wait_for_access("TCP_DENIED/407", 10s)) << proxy_.access_log();
    // The fixture registers only PROXY_PASSWORD as a secret, so this password has no such
    // registration to hide it.
    EXPECT_FALSE(logs_.contains("wrong-password-9012"));
}

}  // namespace
}  // namespace platform::stomp::testing
