// The agent executable against a private RabbitMQ that accepts the identity server's access tokens, which
// live 20 seconds here: a late broker, idle spells and steady traffic longer than a token lives, and a stop
// whatever the agent is waiting for.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <thread>

#include <fmt/format.h>

#include "platform/msgpack/codec.hpp"
#include "sandbox_fixture.hpp"
#include "support/identity_server/identity_server.hpp"
#include "support/rabbitmq/rabbitmq.hpp"
#include "support/stomp_peer/stomp_peer.hpp"

namespace {

namespace fs = std::filesystem;
using namespace e2e;
using Clock = std::chrono::steady_clock;
using test_support::IdentityServer;
using test_support::read_file;
using test_support::TempDir;

constexpr const char* AGENT_CLIENT = "zat-run-agent";
constexpr const char* SERVER_LOGIN = "server";
constexpr const char* SERVER_PASSCODE = "expiry-server-passcode";
// The idle spell (20 + 5 = 25 s) and the steady traffic (3 * 20 = 60 s) are computed from this
// value, but the 45 s sleep of the late-broker test is written out. Raising the lifetime to 23 or
// more would leave that sleep shorter than two lifetimes.
constexpr int TOKEN_LIFETIME = 20;

// Both are filled by SetUp and released by TearDown, so helpers that dereference the broker may
// run only inside a test.
std::unique_ptr<TempDir> key_dir;
std::unique_ptr<test_support::RabbitMq> broker;

class ExpiringTokenPeers : public ::testing::Environment {
public:
    void SetUp() override {
        auto& identity = IdentityServer::shared();
        // The shared identity server must have the short lifetime before an agent asks for its
        // first token, hence here and not in the tests.
        identity.control("PATCH", std::string("/clients/") + AGENT_CLIENT, {{"access_token_lifetime", TOKEN_LIFETIME}});
        key_dir = std::make_unique<TempDir>("zat-expiry-key");
        test_support::write_file(*key_dir / "signing-key.pem", identity.signing_key_pem());
        test_support::RabbitMqOptions options;
        // The broker is given a path, not the key itself, so the file is written first and its
        // folder is kept for as long as the broker exists, including the restart in the
        // late-broker test.
        options.oauth2_signing_key = *key_dir / "signing-key.pem";
        options.oauth2_key_id = "sandbox-signing-key";
        options.users = {{SERVER_LOGIN, SERVER_PASSCODE}};
        // One queue per test, named "agent." plus the agent ID passed to settings_for, so that the
        // agent of one test cannot take requests meant for another.
        options.queues = {"agent.late", "agent.idle", "agent.stopped"};
        broker = std::make_unique<test_support::RabbitMq>(options);
    }
    void TearDown() override {
        // Reverse order of creation: the broker goes before the folder holding the key file it was
        // configured with.
        broker.reset();
        key_dir.reset();
    }
};
// Initialising this variable registers the environment before main runs the tests. googletest
// takes ownership of the object and deletes it, so nothing here may.
[[maybe_unused]] const auto* const peers = ::testing::AddGlobalTestEnvironment(new ExpiringTokenPeers());

std::string local_url(int port) { return fmt::format("http://127.0.0.1:{}", port); }
// Reads the port at each call. The late-broker test calls this while the broker is stopped and the
// agent keeps the URL, so that test depends on the broker coming back on the same port.
std::string broker_url() { return local_url(broker->ws_port()); }

// A loopback port of its own; while `listening`, connections to it complete (the kernel takes them) but
// nobody ever reads or answers, as with a server hung behind its proxy.
class LoopbackPort {
public:
    explicit LoopbackPort(bool listening) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        // Zeroed, so sin_port is 0 and bind lets the kernel choose a free port. getsockname then
        // writes the chosen port back into the same structure.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        // Without listen the port is bound but refuses connections, which is what refused_port
        // relies on.
        if (listening) ::listen(fd_, 16);
    }
    ~LoopbackPort() { ::close(fd_); }
    // A copy would close the same descriptor a second time.
    LoopbackPort(const LoopbackPort&) = delete;
    LoopbackPort& operator=(const LoopbackPort&) = delete;
    int port() const { return port_; }

private:
    int fd_;
    int port_ = 0;
};

// A port where nothing listens (it was free a moment ago).
int refused_port() { return LoopbackPort(false).port(); }

// The settings file the server would hand out for this agent, with the given broker and token endpoint.
AgentSettings settings_for(const std::string& agent_id, const fs::path& dir, const std::string& host_url,
                           const std::string& token_url = IdentityServer::shared().token_url()) {
    AgentSettings settings{agent_id, dir / "agent.ini"};
    test_support::write_file(settings.file,
                             fmt::format("[{0}^{1}]\nhost_url = {0}\ntoken_url = {2}\nenv_id = {1}\nenv_name = expiry\n"
                                         "qte_client_id = {3}\nqte_client_secret = {4}\nverify_ssl = 0\n",
                                         host_url, agent_id, token_url, AGENT_CLIENT,
                                         IdentityServer::shared().client_secret(AGENT_CLIENT)));
    return settings;
}

// Signs in with the login and passcode that SetUp gave the broker, not with an access token. It
// needs a running broker, so the late-broker test calls it only after the restart.
std::unique_ptr<test_support::ServerSide> server_side() {
    return std::make_unique<test_support::ServerSide>(fmt::format("ws://127.0.0.1:{}/mq/vedrive", broker->ws_port()),
                                                      SERVER_LOGIN, SERVER_PASSCODE);
}

// Seconds from sending one request to its reply.
double round_trip(test_support::ServerSide& server, const std::string& queue, const std::string& id) {
    // Started before the request is sent, so any reconnecting the agent does before it can reply
    // counts towards the result.
    const auto sent = Clock::now();
    server.request(queue, "corr-" + id, {{"request_id", id}, {"procedure", "stop_qte"}});
    // Far longer than the 3 s the tests allow, so a slow reply is still received and shows up as a
    // measured time.
    const auto reply = server.next_reply(30s);
    EXPECT_EQ(reply.at("headers").value("correlation-id", ""), "corr-" + id);
    return std::chrono::duration<double>(Clock::now() - sent).count();
}

TEST(ExpiringTokens, AnAgentStartedLongBeforeTheBrokerServesOnceItIsUp) {
    TempDir dir("zat-e2e-late");
    // Stopped before the agent starts, so its first attempt to connect already fails. Later tests
    // use the same broker, so it has to be running again when this one ends.
    broker->stop();
    Agent agent(settings_for("late", dir.path(), broker_url()));
    std::this_thread::sleep_for(45s);  // more than two token lifetimes
    broker->start();
    ASSERT_TRUE(agent.wait_for_log("Waiting for instructions from ZAT server", 60s)) << agent.logs();
    auto server = server_side();
    EXPECT_LT(round_trip(*server, "agent.late", "late-1"), 3.0);
    const std::string logs = agent.logs();
    // Tried all along, and said so.
    EXPECT_NE(logs.find("WARNING Could not open ws://127.0.0.1:"), std::string::npos) << logs;
    // The failed attempts must show up as connections that could not be opened, not as ones the
    // broker turned down.
    EXPECT_EQ(logs.find("refused the connection"), std::string::npos) << logs;
}

// The broker checks a connection's token when it first publishes: an idle spell longer than a token lives
// must not cost the first reply, nor must steady traffic across several lifetimes.
TEST(ExpiringTokens, RepliesStayPromptAcrossIdleSpellsAndSteadyTrafficLongerThanATokenLives) {
    TempDir dir("zat-e2e-idle");
    Agent agent(settings_for("idle", dir.path(), broker_url()));
    ASSERT_TRUE(agent.wait_for_log("Waiting for instructions from ZAT server")) << agent.logs();
    auto server = server_side();
    // 25 s without a request, 5 s more than a token lives.
    std::this_thread::sleep_for(std::chrono::seconds(TOKEN_LIFETIME + 5));
    EXPECT_LT(round_trip(*server, "agent.idle", "after-idle"), 3.0) << agent.logs();

    double slowest = 0;
    const auto end = Clock::now() + std::chrono::seconds(3 * TOKEN_LIFETIME);
    // The clock ends the loop; the counter only gives each request an ID of its own, which
    // round_trip checks in the reply.
    for (int i = 0; Clock::now() < end; ++i) {
        slowest = std::max(slowest, round_trip(*server, "agent.idle", fmt::format("steady-{}", i)));
        std::this_thread::sleep_for(500ms);
    }
    EXPECT_LT(slowest, 3.0) << agent.logs();
    const std::string logs = agent.logs();
    // Prompt replies alone would not show how the agent managed it. This line shows a planned
    // renewal, and the two checks after it rule out a lost connection or a failed send that was
    // repaired quickly.
    EXPECT_NE(logs.find("Renewing the broker connection before its access token expires"), std::string::npos) << logs;
    EXPECT_EQ(logs.find("connection lost"), std::string::npos) << logs;
    EXPECT_EQ(logs.find("Failed to send STOMP message"), std::string::npos) << logs;
}

// SIGINT ends the agent within two seconds, whatever it waits for, and nothing after "Stopping" speaks of
// retries.
TEST(ExpiringTokens, AnInterruptEndsTheAgentWithinTwoSecondsWhateverItWaitsFor) {
    struct Case {
        std::string name;
        // A function, because the settings need the folder that the loop creates for each case.
        std::function<AgentSettings(const fs::path&)> settings;
        std::string waiting_sign;
    };
    // This peer sends no receipts, so a reply sent to it stays unconfirmed for as long as the
    // agent waits.
    test_support::ScriptedPeer silent_broker({"--receipts", "none"});
    // Declared before the cases, whose functions hold it by reference, and kept to the end of the
    // test so that the port stays open.
    const LoopbackPort unanswering_identity(true);
    // An unknown procedure draws a reply without an engine being started.
    const std::string request = platform::msgpack::encode(
        platform::msgpack::Value(platform::msgpack::Map{{"request_id", "r-1"}, {"procedure", "no_such_procedure"}}));
    const Case cases[] = {
        {"identity server out of reach",
         [](const fs::path& dir) {
             return settings_for("stopped", dir, broker_url(),
                                 local_url(refused_port()) + "/auth/realms/zat/protocol/openid-connect/token");
         },
         "Identity server out of reach, attempt 3"},
        {"identity server that never answers",
         [&](const fs::path& dir) {
             return settings_for("stopped", dir, broker_url(),
                                 local_url(unanswering_identity.port()) +
                                     "/auth/realms/zat/protocol/openid-connect/token");
         },
         "Identity server out of reach, attempt 1"},
        {"broker out of reach",
         [](const fs::path& dir) { return settings_for("stopped", dir, local_url(refused_port())); },
         "Could not open ws://"},
        {"reply waiting for its receipt",
         [&](const fs::path& dir) { return settings_for("stopped", dir, local_url(silent_broker.port())); },
         "Sending message to /reply-queue/silent"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir("zat-e2e-stop");
        Agent agent(c.settings(dir.path()));
        if (c.name == "reply waiting for its receipt") {
            // The subscription comes first, since the message below is delivered to subscription
            // "1".
            silent_broker.next_frame("SUBSCRIBE", 30s);
            silent_broker.send_frame("MESSAGE",
                                     {{"subscription", "1"},
                                      {"destination", "/queue/agent.stopped"},
                                      {"message-id", "m-1"},
                                      {"ack", "m-1"},
                                      {"reply-to", "/reply-queue/silent"},
                                      {"correlation-id", "c-1"}},
                                     request);
            // Once the reply has arrived here, the agent can only be waiting for the receipt.
            silent_broker.next_frame("SEND", 30s);
        }
        // Interrupting before this line appears would test start-up and not the wait named by the
        // case.
        ASSERT_TRUE(agent.wait_for_log(c.waiting_sign, 60s)) << agent.logs();
        const auto interrupted = Clock::now();
        agent.signal(SIGINT);
        // The 10 s only bound the wait, so that a slow stop still gives an exit status and logs;
        // the 2 s limit is checked separately.
        EXPECT_EQ(agent.wait_for_exit(10s), 0) << agent.logs();
        EXPECT_LT(Clock::now() - interrupted, 2s) << agent.logs();
        const std::string logs = read_file(agent.console());
        const auto stopping = logs.find("INFO Stopping");
        ASSERT_NE(stopping, std::string::npos) << logs;
        // Only the text from "Stopping" on is searched, because words such as "attempt" are
        // expected earlier: two cases wait for them.
        const std::string after = logs.substr(stopping);
        for (const char* misleading : {"Retrying", "retrying", "attempt", "ERROR"}) {
            EXPECT_EQ(after.find(misleading), std::string::npos) << misleading << " in:\n" << after;
        }
    }
}

}  // namespace
