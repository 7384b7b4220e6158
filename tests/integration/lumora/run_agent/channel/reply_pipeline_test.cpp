// The reply pipeline on its own, sending on connections to a scripted STOMP server that confirms each SEND
// only when the test says so.
#include "lumora/run_agent/channel/reply_pipeline.hpp"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <stop_token>
#include <thread>

#include "support/stomp_peer/stomp_peer.hpp"

namespace lumora::run_agent::testing {
namespace {

using namespace std::chrono_literals;
using test_support::ScriptedPeer;
namespace stomp = platform::stomp;

// Hands what one connection hears to the pipeline, as the channel's listener does.
class Forwarder : public stomp::ConnectionListener {
public:
    Forwarder(ReplyPipeline& pipeline, std::uint64_t generation) : pipeline_(pipeline), generation_(generation) {}
    void on_receipt(const stomp::Frame& frame) override { pipeline_.on_receipt(frame.header_or("receipt-id")); }
    void on_disconnected() override { pipeline_.on_connection_lost(generation_); }

private:
    ReplyPipeline& pipeline_;
    std::uint64_t generation_;
};

// A pipeline, the connection it sends on (made when the test says), and its reply thread.
class PipelineOnPeer : public ReplyConnections {
public:
    PipelineOnPeer(ScriptedPeer& peer, ReplyPipelineSettings settings) : pipeline(*this, settings), peer_(peer) {
        pump_ = std::jthread([this](std::stop_token stop) {
            while (!stop.stop_requested()) pipeline.pump(std::chrono::steady_clock::now() + 20ms);
        });
    }
    ~PipelineOnPeer() override {
        pipeline.stop();
        pump_.request_stop();
        pump_.join();
        std::lock_guard lock(mutex_);
        connection_.reset();  // joins its receiver thread, which reports to the pipeline
    }

    // Before the connection, which reports to it until its end.
    ReplyPipeline pipeline;

    void connect() {
        stomp::ConnectionOptions options;
        options.host = "127.0.0.1";
        options.port = peer_.port();
        const std::uint64_t generation = ++generation_;
        auto connection =
            std::make_shared<stomp::Connection>(options, std::make_shared<Forwarder>(pipeline, generation));
        connection->connect();
        {
            std::lock_guard lock(mutex_);
            connection_ = connection;
            current_ = generation;
        }
        pipeline.on_connected();
    }

    std::pair<std::shared_ptr<stomp::Connection>, std::uint64_t> current_connection() const override {
        std::lock_guard lock(mutex_);
        return {connection_, current_};
    }

private:
    ScriptedPeer& peer_;
    mutable std::mutex mutex_;
    std::shared_ptr<stomp::Connection> connection_;
    std::uint64_t current_ = 0;
    std::uint64_t generation_ = 0;
    std::jthread pump_;
};

OutgoingReply reply(int n) {
    const std::string name = "r" + std::to_string(n);
    return OutgoingReply{name, "/queue/replies", "corr-" + name, name};
}

// The next SEND's body and receipt ID.
std::pair<std::string, std::string> next_send(ScriptedPeer& peer) {
    const auto frame = peer.next_frame("SEND");
    return {test_support::from_hex(frame.at("body_hex").get<std::string>()), frame["headers"].value("receipt", "")};
}

bool sends_more(ScriptedPeer& peer) {
    return peer.sees([](const nlohmann::json& e) { return e.value("command", "") == "SEND"; }, 300ms);
}

ReplyPipelineSettings small_window() {
    ReplyPipelineSettings settings;
    settings.window_replies = 3;
    settings.receipt_timeout = 30s;
    return settings;
}

// A window of replies goes out without waiting for receipts; each receipt lets the next one out; a connection
// lost with replies unconfirmed sends all of them again, in order, with their own receipt IDs, before any
// newer one.
TEST(ReplyPipeline, KeepsAWindowInFlightAndSendsWhatALostConnectionLeftUnconfirmedAgainInOrder) {
    ScriptedPeer peer({"--receipts", "none"});
    PipelineOnPeer replies(peer, small_window());
    replies.connect();
    peer.next_frame("CONNECT");
    for (int n = 0; n < 5; ++n) ASSERT_TRUE(replies.pipeline.enqueue(reply(n)));

    std::vector<std::pair<std::string, std::string>> first;
    for (int n = 0; n < 3; ++n) first.push_back(next_send(peer));
    EXPECT_EQ(first[0].first, "r0");
    EXPECT_EQ(first[2].first, "r2");
    EXPECT_FALSE(sends_more(peer)) << "more than the window went out";

    peer.send_frame("RECEIPT", {{"receipt-id", first[0].second}});
    EXPECT_EQ(next_send(peer).first, "r3");
    EXPECT_FALSE(sends_more(peer));

    peer.close_clients();
    peer.wait_for_event("closed");
    replies.connect();
    std::vector<std::pair<std::string, std::string>> resent;
    for (int n = 0; n < 3; ++n) resent.push_back(next_send(peer));
    EXPECT_EQ(resent[0], first[1]);
    EXPECT_EQ(resent[1], first[2]);
    EXPECT_EQ(resent[2].first, "r3");
    EXPECT_FALSE(sends_more(peer));
}

// With no connection at all nothing counts as an attempt, however long it lasts; when the queue is full the
// writer waits, and goes on once the broker is back.
TEST(ReplyPipeline, WaitsOutAnOutageOfAnyLengthAndHoldsBackTheWriterWhenFull) {
    ScriptedPeer peer;
    ReplyPipelineSettings settings;
    settings.window_replies = 1;
    settings.queue_replies = 2;
    settings.receipt_timeout = 50ms;
    settings.backoff_factor = 0.01;
    settings.max_attempts = 2;
    PipelineOnPeer replies(peer, settings);

    ASSERT_TRUE(replies.pipeline.enqueue(reply(0)));
    ASSERT_TRUE(replies.pipeline.enqueue(reply(1)));
    auto third = std::async(std::launch::async, [&] { return replies.pipeline.enqueue(reply(2)); });
    // Many times the whole back-off schedule and receipt time-outs.
    EXPECT_EQ(third.wait_for(1s), std::future_status::timeout) << "the writer was not held back";

    replies.connect();
    EXPECT_TRUE(third.get());
    for (int n = 0; n < 3; ++n) EXPECT_EQ(next_send(peer).first, "r" + std::to_string(n));
    EXPECT_FALSE(sends_more(peer));
}

TEST(ReplyPipeline, StopReleasesAWaitingWriterAndDropsItsReply) {
    ScriptedPeer peer;
    ReplyPipelineSettings settings;
    settings.queue_replies = 1;
    PipelineOnPeer replies(peer, settings);
    ASSERT_TRUE(replies.pipeline.enqueue(reply(0)));
    auto waiting = std::async(std::launch::async, [&] { return replies.pipeline.enqueue(reply(1)); });
    ASSERT_EQ(waiting.wait_for(200ms), std::future_status::timeout);
    replies.pipeline.stop();
    EXPECT_FALSE(waiting.get());
}

}  // namespace
}  // namespace lumora::run_agent::testing
