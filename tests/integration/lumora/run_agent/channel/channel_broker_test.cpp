// The broker channel against a private RabbitMQ that accepts the identity server's tokens, with an
// independent STOMP client as the server side.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <thread>

#include <fmt/format.h>

#include "channel_fixture.hpp"
#include "platform/msgpack/codec.hpp"
#include "support/common/wait_until.hpp"
#include "support/identity_server/identity_server.hpp"
#include "support/stomp_peer/bin_json.hpp"

namespace lumora::run_agent::testing {
namespace {

namespace msgpack = platform::msgpack;
using msgpack::Array;
using msgpack::Binary;
using msgpack::Map;
using msgpack::Value;
using test_support::bin;
using test_support::LogCapture;

[[maybe_unused]] const auto* const peers = ::testing::AddGlobalTestEnvironment(new ChannelPeers());

std::string server_url() { return fmt::format("http://127.0.0.1:{}", ChannelPeers::broker().ws_port()); }

// The link between the agent and the broker, which a test can cut or take down.
struct Link {
    test_support::LinkProxy proxy{ChannelPeers::broker().ws_port()};
    std::string url() const { return fmt::format("http://127.0.0.1:{}", proxy.port()); }
};

// The reply's record exactly as it travelled.
Value record_of(const nlohmann::json& reply) {
    return msgpack::decode(test_support::from_hex(reply.at("body_hex").get<std::string>()));
}

// Whether the fake engine wrote its start line within ten seconds.
bool engine_has_started(const std::filesystem::path& record) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        std::error_code missing;
        if (std::filesystem::exists(record, missing) &&
            test_support::read_file(record).find("start ") != std::string::npos)
            return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::string correlation_of(const nlohmann::json& reply) { return reply.at("headers").value("correlation-id", ""); }

std::vector<std::string> keys_of(const Value& record) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : record.as_map()) keys.push_back(key.as_string());
    return keys;
}

void expect_fresh_uuid(const Value& record) {
    static const std::regex uuid_v4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    EXPECT_TRUE(std::regex_match(record.find("response_id")->as_string(), uuid_v4)) << msgpack::describe(record);
}

bool is_reply(const nlohmann::json& event) { return event.value("event", "") == "reply"; }

// The `output` of a reply's details.
std::string output_of(const nlohmann::json& reply) {
    return record_of(reply).find("details")->find("output")->as_string();
}

// "name\tmessages\tunacknowledged" of one queue.
std::string queue_counts(const std::string& queue) {
    const std::string listing =
        ChannelPeers::broker().ctl({"list_queues", "-q", "name", "messages", "messages_unacknowledged"});
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with(queue + "\t")) return line;
    }
    return "no queue " + queue;
}

TEST(ChannelWithBroker, AnswersRequestsAndDropsWhatCannotBeAnswered) {
    LogCapture logs({"run_agent", "stomp"});
    ChannelUnderTest agent(server_url(), "answers", test_timing());
    agent.run_loop();
    agent.channel().start();
    auto server = server_side();

    server->request("agent.answers", "corr-start", {{"request_id", "r-start"}, {"procedure", "start_qte"}});
    const auto started = server->next_reply();
    EXPECT_EQ(correlation_of(started), "corr-start");
    const Value result = record_of(started);
    EXPECT_EQ(keys_of(result),
              (std::vector<std::string>{"message_type", "request_id", "response_id", "options", "details"}));
    EXPECT_EQ(*result.find("message_type"), Value("RESULT"));
    EXPECT_EQ(*result.find("request_id"), Value("r-start"));
    EXPECT_EQ(*result.find("options"), Value(Map{{"progress", false}}));
    EXPECT_EQ(*result.find("details"), Value(Map{}));
    expect_fresh_uuid(result);

    // The reply comes once the engine is launched; on a busy machine it may not have run its first line yet.
    EXPECT_TRUE(engine_has_started(agent.engine_record())) << "the engine never ran";
    server->request("agent.answers", "corr-stop", {{"request_id", "r-stop"}, {"procedure", "stop_qte"}});
    const Value stopped = record_of(server->next_reply());
    EXPECT_EQ(*stopped.find("request_id"), Value("r-stop"));
    EXPECT_NE(*stopped.find("response_id"), *result.find("response_id"));

    // A procedure name differing in case only: the ERROR echoes the request's ID and arguments exactly.
    server->request(
        "agent.answers", "corr-case",
        {{"request_id", 7},
         {"procedure", "Start_QTE"},
         {"arguments", {{"blob", test_support::bin(std::string("\x00\xff", 2))}, {"list", {1, "a"}}, {"n", -3}}}});
    const auto refused = server->next_reply();
    EXPECT_EQ(correlation_of(refused), "corr-case");
    const Value error = record_of(refused);
    EXPECT_EQ(keys_of(error),
              (std::vector<std::string>{"message_type", "request_id", "response_id", "error_details", "arguments"}));
    EXPECT_EQ(*error.find("message_type"), Value("ERROR"));
    EXPECT_EQ(*error.find("request_id"), Value(7));
    EXPECT_EQ(*error.find("error_details"),
              Value(Map{{"title", "Start_QTE"}, {"detail", "Start_QTE"}, {"instance", "Unknown procedure Start_QTE"}}));
    EXPECT_EQ(*error.find("arguments"),
              Value(Map{{"blob", Binary{std::string("\x00\xff", 2)}}, {"list", Array{1, "a"}}, {"n", -3}}));
    expect_fresh_uuid(error);

    // Bytes that are no MessagePack, a record without request_id and one without procedure get no reply;
    // the request after them is answered first.
    server->publish("/amq/queue/agent.answers", std::string("\xc1", 1), {{"correlation-id", "corr-garbage"}});
    server->request("agent.answers", "corr-no-id", {{"procedure", "stop_qte"}});
    server->request("agent.answers", "corr-no-procedure", {{"request_id", "r-np"}});
    server->request("agent.answers", "corr-after", {{"request_id", "r-after"}, {"procedure", "unknown"}});
    EXPECT_EQ(correlation_of(server->next_reply()), "corr-after");
    EXPECT_FALSE(server->sees([](const nlohmann::json& e) { return e.value("event", "") == "reply"; }, 1500ms));

    // Everything was acknowledged, the unanswerable requests included.
    EXPECT_EQ(queue_counts("agent.answers"), "agent.answers\t0\t0");
    const std::string log = logs.text();
    EXPECT_NE(log.find("Waiting for instructions from ZAT server"), std::string::npos);
    EXPECT_NE(log.find("Received message ID "), std::string::npos);
    EXPECT_NE(log.find("Executing command start_qte"), std::string::npos);
    EXPECT_NE(log.find("Error handling vedrive message"), std::string::npos);
    EXPECT_NE(log.find("Error in VEDriveMessageProcessor"), std::string::npos);
    EXPECT_NE(log.find("DecodeError"), std::string::npos) << log;
}

TEST(ChannelWithBroker, RemembersTheLastHundredRequestIds) {
    LogCapture logs({"run_agent"});
    ChannelUnderTest agent(server_url(), "window", test_timing());
    agent.channel().start();
    auto server = server_side();
    const auto send = [&](const std::string& id) {
        server->request("agent.window", "corr-" + id, {{"request_id", id}, {"procedure", "no_such_procedure"}});
    };

    for (int i = 0; i <= 100; ++i) send(fmt::format("id-{}", i));
    for (int i = 0; i <= 100; ++i) EXPECT_EQ(correlation_of(server->next_reply()), fmt::format("corr-id-{}", i));

    send("id-0");    // pushed out by the 101st: runs again
    send("id-100");  // still remembered: the unknown procedure gets no second ERROR
    send("id-last");
    EXPECT_EQ(correlation_of(server->next_reply()), "corr-id-0");
    EXPECT_EQ(correlation_of(server->next_reply()), "corr-id-last");
    EXPECT_NE(logs.text().find("Received duplicate request ID id-100, discarding"), std::string::npos);
    EXPECT_EQ(logs.text().find("Received duplicate request ID id-0,"), std::string::npos);
}

TEST(ChannelWithBroker, RepliesQueuedWhileTheBrokerRestartsArriveInOrder) {
    LogCapture logs({"run_agent", "stomp"});
    ChannelUnderTest agent(server_url(), "restart", test_timing());
    agent.channel().start();

    ChannelPeers::broker().stop();
    for (const char* output : {"one", "two", "three"}) {
        agent.channel().send_result("/amq/queue/replies.restart", "r-restart", "corr-restart", Map{{"output", output}},
                                    std::string(output) != "three");
    }
    ChannelPeers::broker().start();
    // The replies wait in a durable queue for a server side that connects after the restart.
    auto server = server_side({"/amq/queue/replies.restart"});

    for (const char* output : {"one", "two", "three"}) {
        const Value reply = record_of(server->next_reply(240s));
        EXPECT_EQ(*reply.find("details"), Value(Map{{"output", output}})) << msgpack::describe(reply);
    }
    EXPECT_FALSE(server->sees([](const nlohmann::json& e) { return e.value("event", "") == "reply"; }, 1500ms));

    // The reconnected channel takes requests again.
    server->request("agent.restart", "corr-after-restart", {{"request_id", "r-ar"}, {"procedure", "unknown"}});
    EXPECT_EQ(correlation_of(server->next_reply(60s)), "corr-after-restart");
    const std::string log = logs.text();
    EXPECT_NE(log.find("webstomp connection lost, attempting to reconnect"), std::string::npos);
}

TEST(ChannelWithBroker, AStaleReceiptNeitherLosesNorDuplicatesTheNextReply) {
    LogCapture logs({"run_agent"});
    ChannelUnderTest agent(server_url(), "receipts", test_timing());
    agent.channel().start();
    auto server = server_side({"/amq/queue/replies.receipts"});

    agent.channel().on_receipt("receipt-of-an-earlier-reply", 0);
    agent.channel().send_result("/amq/queue/replies.receipts", "r1", "corr-1", Map{});
    agent.channel().send_result("/amq/queue/replies.receipts", "r2", "corr-2", Map{});
    EXPECT_EQ(correlation_of(server->next_reply()), "corr-1");
    EXPECT_EQ(correlation_of(server->next_reply()), "corr-2");
    EXPECT_FALSE(server->sees([](const nlohmann::json& e) { return e.value("event", "") == "reply"; }, 2s));

    const std::string log = logs.text();
    EXPECT_NE(log.find("Invalid STOMP receipt, expected "), std::string::npos) << log;
    EXPECT_NE(log.find("got receipt-of-an-earlier-reply"), std::string::npos) << log;
    EXPECT_EQ(log.find("Failed to send STOMP message"), std::string::npos) << log;
}

// The broker answers a SEND to a destination it does not take with an ERROR frame and ends the connection;
// sending it again would fail the same way. That reply is dropped, the next one goes out after the reconnect,
// and a request whose reply-to is no destination is not run.
TEST(ChannelWithBroker, ARefusedReplyIsDroppedAndTheNextGoesOutAfterTheReconnect) {
    LogCapture logs({"run_agent"});
    ChannelUnderTest agent(server_url(), "refused", test_timing());
    agent.channel().start();
    auto server = server_side({"/amq/queue/replies.refused"});

    const auto started = std::chrono::steady_clock::now();
    agent.channel().send_result("/reply-queue/", "r-refused", "corr-refused", Map{});
    agent.channel().send_result("/amq/queue/replies.refused", "r-next", "corr-next", Map{});
    EXPECT_EQ(correlation_of(server->next_reply()), "corr-next");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);

    // An empty reply-to reaches the agent as "/reply-queue/".
    server->publish("/amq/queue/agent.refused",
                    msgpack::encode(Value(Map{{"request_id", "r-no-reply-to"}, {"procedure", "stop_qte"}})),
                    {{"correlation-id", "corr-no-reply-to"}, {"reply-to", ""}});
    server->request("agent.refused", "corr-after", {{"request_id", "r-after"}, {"procedure", "unknown"}});
    EXPECT_EQ(correlation_of(server->next_reply()), "corr-after");
    EXPECT_EQ(queue_counts("agent.refused"), "agent.refused\t0\t0");

    const std::string log = logs.text();
    EXPECT_NE(
        log.find("ERROR The broker refused the reply to /reply-queue/ for request ID r-refused, which is dropped: "
                 "Invalid destination"),
        std::string::npos)
        << log;
    EXPECT_NE(log.find("has no reply-to destination ('/reply-queue/')"), std::string::npos) << log;
    EXPECT_EQ(log.find("Executing command stop_qte"), std::string::npos) << log;
}

// A request over the size limit is acknowledged and answered with an ERROR without being kept or run; the
// requests after it are served as usual.
TEST(ChannelWithBroker, ARequestOverTheSizeLimitIsAnsweredWithAnErrorAndNotRun) {
    LogCapture logs({"run_agent"});
    ChannelSettings settings = test_timing();
    settings.max_message_size = 64 * 1024;
    ChannelUnderTest agent(server_url(), "oversized", settings);
    agent.channel().start();
    auto server = server_side();

    server->request("agent.oversized", "corr-big",
                    {{"request_id", "r-big"},
                     {"procedure", "start_qte"},
                     {"arguments", {{"blob", test_support::bin(std::string(200 * 1024, 'a'))}}}});
    const Value refused = record_of(server->next_reply());
    EXPECT_EQ(*refused.find("message_type"), Value("ERROR"));
    EXPECT_NE(refused.find("error_details")->find("instance")->as_string().find("exceeds the limit of 65536 bytes"),
              std::string::npos)
        << msgpack::describe(refused);
    server->request("agent.oversized", "corr-small", {{"request_id", "r-small"}, {"procedure", "unknown"}});
    EXPECT_EQ(correlation_of(server->next_reply()), "corr-small");
    EXPECT_EQ(queue_counts("agent.oversized"), "agent.oversized\t0\t0");
    EXPECT_EQ(logs.text().find("Executing command start_qte"), std::string::npos) << logs.text();
}

// Replies stream out a window at a time; cut off from their receipts they go out again on the next connection,
// so the server gets every one, the first copy of each in the order queued.
TEST(ChannelWithBroker, ManyRepliesArriveAllAndInOrderAcrossCutConnections) {
    LogCapture logs({"run_agent"});
    Link link;
    ChannelUnderTest agent(link.url(), "load", test_timing());
    agent.channel().start();
    auto server = server_side({"/amq/queue/replies.load"});

    constexpr int COUNT = 3000;
    std::thread writer([&] {
        for (int n = 0; n < COUNT; ++n) {
            agent.channel().send_result("/amq/queue/replies.load", "r-load", "corr-load",
                                        Map{{"output", std::to_string(n)}}, true);
        }
    });
    std::vector<int> first_seen;
    std::vector<bool> seen(COUNT, false);
    int copies = 0;
    while (static_cast<int>(first_seen.size()) < COUNT) {
        const int n = std::stoi(output_of(server->next_reply(60s)));
        ++copies;
        if (!seen.at(n)) first_seen.push_back(n);
        seen[n] = true;
        if (copies == COUNT / 3 || copies == 2 * COUNT / 3) link.proxy.cut();
    }
    writer.join();
    EXPECT_TRUE(std::is_sorted(first_seen.begin(), first_seen.end()));
    EXPECT_EQ(logs.text().find("dropped"), std::string::npos) << logs.text();
}

// No connection at all for longer than the whole back-off schedule of a reply: nothing counts as an attempt,
// and the replies go out in order once the broker is back.
TEST(ChannelWithBroker, RepliesWaitOutAnOutageLongerThanTheirBackOffSchedule) {
    LogCapture logs({"run_agent"});
    Link link;
    ChannelSettings settings = test_timing();
    settings.backoff_factor = 0.01;  // 10 attempts would be over in about 5 s
    settings.max_attempts = 3;
    ChannelUnderTest agent(link.url(), "outage", settings);
    agent.channel().start();
    auto server = server_side({"/amq/queue/replies.outage"});

    link.proxy.down();
    for (const char* output : {"one", "two"}) {
        agent.channel().send_result("/amq/queue/replies.outage", "r-outage", "corr-outage", Map{{"output", output}});
    }
    EXPECT_FALSE(server->sees(is_reply, 8s));
    link.proxy.up();
    EXPECT_EQ(output_of(server->next_reply(60s)), "one");
    EXPECT_EQ(output_of(server->next_reply(60s)), "two");
    EXPECT_EQ(logs.text().find("dropped"), std::string::npos) << logs.text();
}

// Behind a busy procedure the broker keeps the backlog: the agent holds a prefetch of requests, drops those of
// a connection that ended, and serves all of them once each, in order.
TEST(ChannelWithBroker, HoldsOnlyAPrefetchOfTheBacklogAndServesItAllInOrder) {
    Link link;
    ChannelSettings settings = test_timing();
    settings.max_message_size = 16 * 1024 * 1024;
    ChannelUnderTest agent(link.url(), "prefetch", settings);
    const std::size_t prefetch = agent.channel().prefetch_count();
    ASSERT_EQ(prefetch, 4U);
    agent.channel().start();
    auto server = server_side();

    server->request("agent.prefetch", "corr-busy",
                    {{"request_id", "r-busy"},
                     {"procedure", "execute_command"},
                     {"arguments", {{"filename", "busy.sh"}, {"space_id", "s"}, {"contents", bin("sleep 12\n")}}}});
    constexpr int BACKLOG = 8;
    for (int n = 0; n < BACKLOG; ++n) {
        server->request("agent.prefetch", fmt::format("corr-{}", n),
                        {{"request_id", fmt::format("r-{}", n)}, {"procedure", "unknown"}});
    }
    const std::string held = fmt::format("agent.prefetch\t{}\t{}", BACKLOG, prefetch);
    // The busy script outlasts this wait on a loaded machine too: once it ends, the backlog drains at once.
    EXPECT_TRUE(test_support::wait_until([&] { return queue_counts("agent.prefetch") == held; }, 10s))
        << queue_counts("agent.prefetch");
    link.proxy.cut();

    std::vector<std::string> answered;
    while (answered.size() < BACKLOG) {
        const auto reply = server->next_reply(60s);
        if (correlation_of(reply) != "corr-busy") answered.push_back(correlation_of(reply));
    }
    for (int n = 0; n < BACKLOG; ++n) EXPECT_EQ(answered[n], fmt::format("corr-{}", n));
    EXPECT_FALSE(
        server->sees([](const nlohmann::json& e) { return is_reply(e) && correlation_of(e) != "corr-busy"; }, 1500ms));
}

// A reply to an exchange that does not exist makes the broker end the connection: that reply is dropped after
// its attempts, the agent serves on.
TEST(ChannelWithBroker, AReplyToAMissingExchangeIsDroppedAndTheAgentServesOn) {
    LogCapture logs({"run_agent"});
    ChannelSettings settings = test_timing();
    settings.max_attempts = 2;
    ChannelUnderTest agent(server_url(), "nowhere", settings);
    agent.run_loop();
    agent.channel().start();
    auto server = server_side({"/amq/queue/replies.nowhere"});

    agent.channel().send_result("/exchange/no-such-exchange/x", "r-nowhere", "corr-nowhere", Map{});
    agent.channel().send_result("/amq/queue/replies.nowhere", "r-after", "corr-after", Map{});
    EXPECT_EQ(correlation_of(server->next_reply(60s)), "corr-after");
    EXPECT_TRUE(agent.channel().is_running());
    EXPECT_FALSE(agent.loop_stopped_within(0ms));
    server->request("agent.nowhere", "corr-request", {{"request_id", "r-request"}, {"procedure", "unknown"}});
    EXPECT_EQ(correlation_of(server->next_reply()), "corr-request");
    const std::string log = logs.text();
    EXPECT_NE(
        log.find("the reply to /exchange/no-such-exchange/x for request ID r-nowhere is dropped after 2 attempts"),
        std::string::npos)
        << log;
    EXPECT_EQ(log.find("Shutting down"), std::string::npos) << log;
}

// A token the broker refuses (revoked, or the clocks disagree) is dropped: the next attempt fetches another
// instead of presenting it again for the rest of its life.
TEST(ChannelWithBroker, ATokenTheBrokerRefusesIsDroppedAndANewOneFetched) {
    const auto& identity = test_support::IdentityServer::shared();
    ChannelUnderTest agent(server_url(), "answers", test_timing());
    identity.control("POST", "/token-responses",
                     {{"status", 200},
                      {"body", {{"access_token", "refused-token"}, {"expires_in", 3600}, {"token_type", "Bearer"}}}});
    const int before = identity.counters().value("token_requests", 0);
    EXPECT_THROW(agent.channel().start(), platform::stomp::ConnectRefused);
    agent.channel().start();
    EXPECT_TRUE(agent.channel().is_running());
    EXPECT_EQ(identity.counters().value("token_requests", 0) - before, 2) << identity.counters();
}

// A broker that takes the login but not the subscription (here: the queue is gone) is tried again with growing,
// jittered waits, each failure logged as a warning with its cause, until the subscription is confirmed again.
TEST(ChannelWithBroker, ARefusedSubscriptionIsRetriedWithBackOffUntilTheQueueIsBack) {
    LogCapture logs({"run_agent"});
    ChannelSettings settings = test_timing();
    settings.reconnect_backoff_initial = 200ms;
    settings.reconnect_backoff_max = 1s;
    ChannelUnderTest agent(server_url(), "vanishing", settings);
    agent.run_loop();
    agent.channel().start();

    ChannelPeers::broker().ctl({"delete_queue", "agent.vanishing"});
    const auto count = [&](const std::string& fragment) {
        const std::string log = logs.text();
        std::size_t found = 0;
        for (auto at = log.find(fragment); at != std::string::npos; at = log.find(fragment, at + 1)) ++found;
        return found;
    };
    EXPECT_TRUE(
        test_support::wait_until([&] { return count("WARNING Failed to connect to server, retrying in") >= 3; }, 30s))
        << logs.text();
    EXPECT_TRUE(agent.channel().is_running());
    EXPECT_FALSE(agent.loop_stopped_within(0ms));

    auto server = server_side({"/queue/agent.vanishing"});  // declares the queue again
    EXPECT_TRUE(test_support::wait_until([&] { return count("Waiting for instructions from ZAT server") == 2; }, 30s))
        << logs.text();
}

}  // namespace
}  // namespace lumora::run_agent::testing
