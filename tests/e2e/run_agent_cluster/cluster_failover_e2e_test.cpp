// The agent on a three-node broker cluster, reached through the sandbox's front door as through a load
// balancer: the node it is connected to goes down in the middle of a streaming script, and comes back.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "e2e/run_agent_channel/sandbox_fixture.hpp"
#include "support/common/wait_until.hpp"
#include "support/stomp_peer/bin_json.hpp"

namespace {

namespace fs = std::filesystem;
using namespace e2e;
using test_support::bin;
using test_support::read_file;
using test_support::TempDir;
using test_support::wait_until;

[[maybe_unused]] const auto* const sandbox = ::testing::AddGlobalTestEnvironment(new Sandbox({"--broker-nodes", "3"}));

constexpr int script_lines = 40;

std::size_t occurrences(const std::string& text, const std::string& fragment) {
    std::size_t count = 0;
    for (auto at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1)) ++count;
    return count;
}

std::size_t lines_in(const fs::path& file) { return fs::exists(file) ? occurrences(read_file(file), "\n") : 0; }

// The nodes whose channels consume the agent's queue: where its connection is. A quorum queue keeps the
// consumer of a killed node, suspected down, until that node is back.
std::vector<std::string> consumer_nodes(const Agent& agent) {
    return Sandbox::control_get("/broker/queues/agent." + agent.id() + "/consumers").at("nodes");
}

std::string node_of(const Agent& agent) {
    std::vector<std::string> nodes;
    if (!wait_until([&] { return (nodes = consumer_nodes(agent)).size() == 1; }, 60s)) {
        throw std::runtime_error(
            fmt::format("agent {} consumes on the nodes [{}]", agent.id(), fmt::join(nodes, ", ")));
    }
    return nodes.front();
}

std::string another_node(const std::string& node) {
    for (const auto& entry : Sandbox::state().at("broker").at("nodes")) {
        if (entry.at("name") != node) return entry.at("name").get<std::string>();
    }
    throw std::runtime_error("the broker has no node but " + node);
}

// A script that records each run in `runs`, then prints numbered lines at a pace, each also in `progress`.
nlohmann::json streaming_script(const fs::path& runs, const fs::path& progress) {
    const std::string text = fmt::format(
        "#!/bin/sh\necho run >> '{}'\ni=1\nwhile [ $i -le {} ]; do\n  echo \"line $i\"\n  echo $i >> '{}'\n"
        "  i=$((i + 1))\n  sleep 0.25\ndone\n",
        runs.string(), script_lines, progress.string());
    return {{"filename", "stream.sh"}, {"space_id", "failover"}, {"contents", bin(text)}};
}

// The replies as the server keeps them, one per response_id. A node that stops after it took a reply but
// before it confirmed the receipt makes the agent send that reply again: the copy must be the same reply
// under the same response_id, so that the server can drop it; anything else is a reply sent twice.
std::vector<nlohmann::json> once_each(const std::vector<nlohmann::json>& replies) {
    std::map<std::string, nlohmann::json> first;
    std::vector<nlohmann::json> kept;
    for (const auto& reply : replies) {
        const auto [seen, fresh] = first.emplace(reply.at("response_id").get<std::string>(), reply);
        if (fresh) {
            kept.push_back(reply);
        } else {
            EXPECT_EQ(reply, seen->second) << "a different reply under an earlier response_id";
        }
    }
    return kept;
}

// Work on a thread of its own, joined when the handle goes; a failure fails the test.
std::jthread in_background(std::function<void()> work) {
    return std::jthread([work = std::move(work)] {
        try {
            work();
        } catch (const std::exception& error) {
            ADD_FAILURE() << error.what();
        }
    });
}

class ClusterFailover : public ::testing::TestWithParam<std::string> {};

// GetParam(): how the node goes down, "stop" (as an operator stops it) or "kill" (as a crash ends it).
TEST_P(ClusterFailover, AgentMovesToAnotherNodeAndLosesOrRepeatsNothing) {
    TempDir scratch("zat-e2e-cluster");
    Agent agent(Sandbox::new_agent(Transport::ws, scratch.path()));
    ASSERT_TRUE(agent.wait_for_log("Waiting for instructions from ZAT server")) << agent.logs();
    const std::string victim = node_of(agent);
    // The server's side stays on a node that keeps running: its reply queue lives there.
    const std::vector<std::string> on_survivor = {"--node", another_node(victim)};
    Driver streaming_driver(agent.id(), Transport::ws, on_survivor);
    Driver failover_driver(agent.id(), Transport::ws, on_survivor);

    const auto logged = [&](const std::string& fragment) { return occurrences(read_file(agent.console()), fragment); };
    std::vector<nlohmann::json> streamed;
    auto streaming = in_background([&] {
        streamed = streaming_driver.call("execute_command", streaming_script(scratch / "runs", scratch / "progress"));
    });
    ASSERT_TRUE(wait_until([&] { return lines_in(scratch / "progress") >= 5; }, 120s)) << agent.logs();

    const std::size_t losses = logged("webstomp connection lost");
    const std::size_t connections = logged("Opened webstomp connection");
    const auto down = std::chrono::steady_clock::now();
    auto going_down = in_background([&] { Sandbox::control_post("/broker/nodes/" + victim + "/" + GetParam()); });
    ASSERT_TRUE(wait_until([&] { return logged("webstomp connection lost") > losses; }, 60s)) << agent.logs();
    // Sent while the agent is between connections; it waits behind the streaming script.
    std::vector<nlohmann::json> answered;
    auto failover = in_background([&] {
        answered = failover_driver.call(
            "execute_command", {{"filename", "after.sh"}, {"space_id", "failover"}, {"contents", bin("echo after\n")}});
    });
    const bool reconnected = wait_until([&] { return logged("Opened webstomp connection") > connections; }, 60s);
    const auto took = std::chrono::steady_clock::now() - down;
    going_down.join();
    streaming.join();
    failover.join();

    ASSERT_TRUE(reconnected) << agent.logs();
    EXPECT_LT(took, 15s) << "reconnected after " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                         << " ms";
    std::vector<std::string> consuming;
    EXPECT_TRUE(wait_until(
        [&] {
            consuming = consumer_nodes(agent);
            return std::ranges::any_of(consuming, [&](const std::string& node) { return node != victim; });
        },
        60s))
        << "the agent consumes on [" << fmt::format("{}", fmt::join(consuming, ", ")) << "] only";

    std::vector<std::string> expected;
    for (int i = 1; i <= script_lines; ++i) expected.push_back(fmt::format("line {}\n", i));
    streamed = once_each(streamed);
    answered = once_each(answered);
    EXPECT_EQ(progress_outputs(streamed), expected) << agent.logs();
    ASSERT_FALSE(streamed.empty());
    EXPECT_EQ(streamed.back().at("message_type"), "RESULT") << streamed.back();
    EXPECT_EQ(lines_in(scratch / "runs"), 1u) << "the streaming script ran more than once";
    ASSERT_FALSE(answered.empty());
    EXPECT_EQ(answered.back().at("message_type"), "RESULT") << answered.back();
    EXPECT_EQ(progress_outputs(answered), std::vector<std::string>{"after\n"});

    // The node comes back into the cluster, and the agent goes on serving.
    Sandbox::control_post("/broker/nodes/" + victim + "/start");
    const auto running = Sandbox::control_get("/broker").at("running_nodes");
    EXPECT_NE(std::find(running.begin(), running.end(), victim), running.end()) << running;
    EXPECT_EQ(running.size(), Sandbox::state().at("broker").at("nodes").size()) << running;
    EXPECT_EQ(failover_driver.call("stop_qte").back().at("message_type"), "RESULT");
    EXPECT_FALSE(fs::exists(agent.error_log())) << agent.logs();
}

INSTANTIATE_TEST_SUITE_P(NodeGoesDown, ClusterFailover, ::testing::Values("stop", "kill"));

}  // namespace
