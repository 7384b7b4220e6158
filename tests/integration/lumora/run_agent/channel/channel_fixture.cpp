/*
 * Sets up the two ends that the channel tests talk across: one broker and identity server shared
 * by the whole test binary, and a freshly wired agent for each test. The environment's SetUp must
 * have run before a broker URL, a server side or an agent's channel is of use, since they all rely
 * on the shared broker. The agent logs in with tokens from the identity server, the server side
 * with a fixed login and passcode.
 */
#include "channel_fixture.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include "lumora/iam/auth/auth_config.hpp"
#include "lumora/iam/auth/token/token_manager.hpp"
#include "lumora/run_agent/engine/fatal_exit_codes.hpp"
#include "support/identity_server/identity_server.hpp"

namespace lumora::run_agent::testing {

namespace fs = std::filesystem;
using test_support::IdentityServer;

namespace {

std::unique_ptr<test_support::TempDir> key_dir;
std::unique_ptr<test_support::RabbitMq> shared_broker;
const std::string passcode = "server-passcode-5309";

}  // namespace

void ChannelPeers::SetUp() {
    auto& identity = IdentityServer::shared();
    key_dir = std::make_unique<test_support::TempDir>("zat-channel-key");
    const fs::path key_file = *key_dir / "signing-key.pem";
    // The broker checks tokens against this key, so it has to be on disk before the broker is
    // created below.
    test_support::write_file(key_file, identity.signing_key_pem());

    test_support::RabbitMqOptions options;
    options.oauth2_signing_key = key_file;
    options.oauth2_key_id = "sandbox-signing-key";
    options.users = {{SERVER_LOGIN, passcode}};
    // An agent built with the ID "window" uses the queue agent.window, so a test with a new ID
    // needs its queue added here; without it the subscription is refused.
    options.queues = {"agent.answers",    "agent.window",   "agent.restart",   "agent.receipts",  "replies.restart",
                      "replies.receipts", "agent.refused",  "replies.refused", "agent.oversized", "agent.load",
                      "replies.load",     "agent.outage",   "replies.outage",  "agent.prefetch",  "agent.nowhere",
                      "replies.nowhere",  "agent.vanishing"};
    shared_broker = std::make_unique<test_support::RabbitMq>(options);
}

void ChannelPeers::TearDown() {
    // The broker goes first because its options point at the key file inside key_dir.
    shared_broker.reset();
    key_dir.reset();
}

test_support::RabbitMq& ChannelPeers::broker() { return *shared_broker; }
const std::string& ChannelPeers::server_passcode() { return passcode; }

std::shared_ptr<iam::TokenManager> agent_tokens() {
    auto& identity = IdentityServer::shared();
    iam::TokenManagerArgs args;
    args.config = iam::AuthConfig::from_token_url(identity.token_url(), std::nullopt, {});
    // Read in its own statement because args is moved from in the call below.
    const auto realm = args.config->KEYCLOAK_REALM();
    return iam::TokenManager::client_credentials_grant(AGENT_CLIENT, identity.client_secret(AGENT_CLIENT), realm,
                                                       iam::Environment{}, std::move(args));
}

ChannelSettings test_timing() {
    ChannelSettings timing;
    timing.receipt_timeout = 5s;
    timing.reconnect_backoff_initial = 100ms;
    timing.reconnect_backoff_max = 500ms;
    timing.queue_poll = 100ms;
    timing.backoff_factor = 0.5;
    return timing;
}

std::string broker_url() { return fmt::format("ws://127.0.0.1:{}/mq/vedrive", ChannelPeers::broker().ws_port()); }

std::unique_ptr<test_support::ServerSide> server_side(const std::vector<std::string>& subscriptions) {
    return std::make_unique<test_support::ServerSide>(broker_url(), SERVER_LOGIN, ChannelPeers::server_passcode(),
                                                      subscriptions);
}

ChannelUnderTest::ChannelUnderTest(const std::string& server_url, const std::string& agent_id, ChannelSettings timing)
    : engine_record_(dir_ / "engine-record") {
    client_ = std::make_shared<Client>(server_url, agent_tokens());
    const fs::path engine = fs::path(std::getenv("ZAT_BINARY_DIR")) / "tests/support/fake_engine/fake_engine";
    runner_ = std::make_unique<VarekEngineRunner>(
        engine, 4711, server_url, "Lab", (dir_ / "suites" / "Lab").string(), (dir_ / "env.ini").string(), agent_id,
        false, "INFO", std::vector<std::string>{"--record", engine_record_.string(), "--sleep", "-1"}, ExitCodeTable{},
        loop_, client_);
    factory_ = std::make_shared<commands::CommandFactory>(dir_ / "suites" / "Lab", nullptr, "git", dir_ / "provider",
                                                          *runner_);
    channel_ = std::make_unique<VEDriveClient>(client_, factory_, loop_, agent_id, std::nullopt, timing);
}

ChannelUnderTest::~ChannelUnderTest() {
    // The channel goes while the runner, factory and loop it was given still exist.
    channel_.reset();
    runner_->stop();
    // The work guard keeps run() from returning by itself, so without this stop the join would
    // hang. The thread is joinable only if the test called run_loop().
    loop_.stop();
    if (loop_thread_.joinable()) loop_thread_.join();
}

// Call at most once per object: the promise can be fulfilled only once.
void ChannelUnderTest::run_loop() {
    loop_thread_ = std::thread([this, done = loop_done_] {
        loop_.run();
        done->set_value();
    });
}

bool ChannelUnderTest::loop_stopped_within(std::chrono::milliseconds timeout) {
    // Waiting does not consume the future, so this can be asked repeatedly; 0ms just polls. If
    // run_loop() was never called, the answer is false.
    return loop_finished_.wait_for(timeout) == std::future_status::ready;
}

}  // namespace lumora::run_agent::testing
