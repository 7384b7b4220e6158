#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "lumora/run_agent/channel/vedrive_client.hpp"
#include "lumora/run_agent/commands/command_factory.hpp"
#include "lumora/run_agent/endpoint/client.hpp"
#include "lumora/run_agent/engine/varek_engine_runner.hpp"
#include "support/common/log_capture.hpp"
#include "support/common/temp_dir.hpp"
#include "support/rabbitmq/rabbitmq.hpp"
#include "support/stomp_peer/stomp_peer.hpp"

namespace lumora::run_agent::testing {

using namespace std::chrono_literals;

inline constexpr const char* AGENT_CLIENT = "zat-run-agent";
inline constexpr const char* SERVER_LOGIN = "server";

// The identity server and a broker that accepts its tokens as the passcode, once per test binary. The
// queues agent.<name> for the names below and "replies.durable" are declared.
class ChannelPeers : public ::testing::Environment {
public:
    void SetUp() override;
    void TearDown() override;
    static test_support::RabbitMq& broker();
    static const std::string& server_passcode();
};

// The agent's token source for the shared identity server.
std::shared_ptr<iam::TokenManager> agent_tokens();

// Everything one channel needs: event loop running on a thread, fake engine runner, real procedure
// factory, and the channel itself (not started).
class ChannelUnderTest {
public:
    ChannelUnderTest(const std::string& server_url, const std::string& agent_id, ChannelSettings timing);
    ~ChannelUnderTest();

    VEDriveClient& channel() { return *channel_; }
    boost::asio::io_context& loop() { return loop_; }
    // Runs the loop on a background thread until the channel (or the destructor) stops it.
    void run_loop();
    // Whether the loop stopped within `timeout` of this call.
    bool loop_stopped_within(std::chrono::milliseconds timeout);
    const std::filesystem::path& engine_record() const { return engine_record_; }

private:
    test_support::TempDir dir_{"zat-channel"};
    std::filesystem::path engine_record_;
    boost::asio::io_context loop_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_{loop_.get_executor()};
    std::shared_ptr<Client> client_;
    std::unique_ptr<VarekEngineRunner> runner_;
    std::shared_ptr<commands::CommandFactory> factory_;
    std::unique_ptr<VEDriveClient> channel_;
    std::thread loop_thread_;
    std::shared_ptr<std::promise<void>> loop_done_ = std::make_shared<std::promise<void>>();
    std::future<void> loop_finished_ = loop_done_->get_future();
};

// Timings short enough for tests; send retries still wait long enough to ride out a broker restart.
ChannelSettings test_timing();

std::string broker_url();
std::unique_ptr<test_support::ServerSide> server_side(const std::vector<std::string>& subscriptions = {});

}  // namespace lumora::run_agent::testing
