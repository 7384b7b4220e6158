// The status endpoint of the agent as it runs against the sandbox: what /metrics counts (and that promtool takes
// it), /healthz across a broker outage, no listening socket without the option, and an address without a host or
// a name beyond loopback refused before anything starts. The sandbox is registered by proxy_e2e_test.cpp.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <iterator>
#include <set>
#include <sstream>
#include <thread>

#include <httplib.h>

#include "e2e/run_agent_channel/sandbox_fixture.hpp"
#include "support/common/scoped_env.hpp"
#include "support/common/wait_until.hpp"
#include "support/stomp_peer/bin_json.hpp"

namespace {

namespace fs = std::filesystem;
using namespace e2e;
using nlohmann::json;
using test_support::bin;
using test_support::read_file;
using test_support::ScopedEnv;
using test_support::TempDir;
using test_support::wait_until;

// The default status 0 is no HTTP status, so a request that got no answer fails a comparison with
// 200 or 503 like a wrong answer does.
struct Answer {
    int status = 0;
    std::string content_type;
    std::string body;
};

// Opens a new client for each request, so no connection is carried over between polls. A failed
// request gives an empty Answer instead of an exception, which lets callers poll while the agent
// changes state.
Answer get(std::uint16_t port, const std::string& path) {
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(10, 0);
    const auto result = client.Get(path.c_str());
    if (!result) return {};
    return {result->status, result->get_header_value("Content-Type"), result->body};
}

// The port the agent reports once its endpoint listens on `ip`.
std::uint16_t status_port(Agent& agent, const std::string& ip = "127.0.0.1") {
    // The tests ask for port 0, which lets the system pick a free port, so the log line is where
    // the real one can be learned.
    const std::string head = "Status endpoint listening on http://" + ip + ":";
    EXPECT_TRUE(agent.wait_for_log(head, 60s)) << agent.logs();
    const std::string console = read_file(agent.console());
    const auto at = console.find(head);
    // stoi stops at the first character that is no digit: from "41237 (/healthz, /metrics)" it
    // takes 41237. A missing line gives 0, which callers can tell from a real port.
    return at == std::string::npos ? 0 : static_cast<std::uint16_t>(std::stoi(console.substr(at + head.size())));
}

// The value of one sample, as "name{labels}" is written on the page; -1 when it is not there.
double sample(const std::string& page, const std::string& series) {
    std::istringstream lines(page);
    for (std::string text; std::getline(lines, text);) {
        // The space after the name makes the match exact: "x_total" finds neither "x_total_more 5"
        // nor "x_total{a="b"} 5". The HELP and TYPE lines start with "#" and never match a series
        // name.
        if (text.starts_with(series + " ")) return std::stod(text.substr(series.size() + 1));
    }
    return -1;
}

struct Promtool {
    int status;
    std::string output;
};

// Feeds the page to promtool on its standard input, by way of a file in the scratch directory.
Promtool promtool_check(const std::string& page, const TempDir& dir) {
    test_support::write_file(dir / "metrics.txt", page);
    // Standard error is merged into the pipe, so promtool's complaints land in the output that a
    // failing test prints.
    const std::string command = "promtool check metrics < " + (dir / "metrics.txt").string() + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    std::string output;
    char buffer[4096];
    while (const std::size_t read = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, read);
    // pclose waits for the command and returns a wait status, not an exit code, hence the macros
    // below. If promtool is not installed, the shell exits with 127 and the check fails.
    const int status = pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

// TCP sockets that the process listens on.
std::size_t listening_sockets(pid_t pid) {
    // The inode numbers of all the process's sockets. The kernel's TCP tables list the sockets of
    // every process in the network namespace, so these numbers are what ties a table row to this
    // one.
    std::set<std::string> sockets;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
        // A descriptor can be closed between the listing and the reading of its link. With the
        // error code such an entry is skipped instead of throwing.
        std::error_code error;
        const std::string target = fs::read_symlink(entry.path(), error).string();
        // Cuts the number out of the link text: "socket:[12345]" has 14 characters, the first 8
        // are dropped and 14 - 9 = 5 are kept, which also leaves out the closing bracket.
        if (!error && target.starts_with("socket:[")) sockets.insert(target.substr(8, target.size() - 9));
    }
    std::size_t count = 0;
    // The kernel keeps IPv4 and IPv6 sockets in separate tables; reading one of them would miss a
    // listener of the other family.
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::istringstream lines(read_file(table));
        std::string text;
        std::getline(lines, text);  // the heading
        while (std::getline(lines, text)) {
            std::istringstream fields(text);
            std::vector<std::string> field{std::istream_iterator<std::string>(fields), {}};
            // Split at white space, column 3 is the socket state, where 0A means listening, and
            // column 9 is the inode. Connections that were accepted or opened have other states
            // and are not counted. The size check comes first so that a short row is never indexed
            // beyond its end.
            if (field.size() > 9 && field[3] == "0A" && sockets.count(field[9])) ++count;
        }
    }
    return count;
}

// A suite description without any related suites. Its 48 characters count among the downloaded
// bytes checked below.
const char* const SUITE_INFO = "{helperSuitesInfo = (); helpedSuitesInfo = (); }";

// The first node of the broker. The health test stops this node alone and expects the broker to be
// gone, so it relies on a broker of one node.
std::string broker_node() { return Sandbox::control_get("/broker").at("nodes").at(0).at("name"); }

TEST(StatusEndpoint, MetricsCountExactlyTheRequestsSentAndPromtoolTakesThem) {
    TempDir scratch("zat-e2e-status");
    const ScopedEnv address("ZAT_STATUS_ADDRESS", "127.0.0.1:0");
    Agent agent(Sandbox::new_agent(Transport::ws, scratch.path()));
    const std::uint16_t port = status_port(agent);
    ASSERT_NE(port, 0) << agent.logs();
    ASSERT_TRUE(agent.wait_for_log("Waiting for instructions from ZAT server")) << agent.logs();
    // Exactly one: the status endpoint. The agent's connection to the broker is an outgoing one
    // and does not listen.
    EXPECT_EQ(listening_sockets(agent.pid()), 1u);

    const Answer health = get(port, "/healthz");
    EXPECT_EQ(health.status, 200) << health.body;
    // Compares the whole object, so an added field would fail here as well as a changed one.
    EXPECT_EQ(json::parse(health.body), (json{{"healthy", true}, {"state", "subscribed"}}));
    // The baseline. The agent has already fetched a token and connected, so later checks on
    // counters look at the difference from this page and not at absolute values.
    const Answer before = get(port, "/metrics");
    ASSERT_EQ(before.status, 200);
    EXPECT_EQ(before.content_type, "text/plain; version=0.0.4; charset=utf-8");
    const Promtool check = promtool_check(before.body, scratch);
    EXPECT_EQ(check.status, 0) << check.output << before.body;
    // The version macro is a string literal that the compiler joins with its neighbours to form
    // the label.
    EXPECT_EQ(sample(before.body, "zat_run_agent_build_info{version=\"" ZAT_AGENT_VERSION "\"}"), 1) << before.body;
    EXPECT_EQ(sample(before.body, "zat_run_agent_broker_subscribed"), 1);
    EXPECT_GE(sample(before.body, "zat_run_agent_token_fetches_total"), 1);
    EXPECT_EQ(sample(before.body, "zat_run_agent_token_fetch_failures_total"), 0);
    EXPECT_EQ(get(port, "/nothing").status, 404);

    constexpr int SCRIPTS = 3;
    // Counts every message the driver receives, progress messages as well as the final RESULT or
    // ERROR, because the agent's reply counter is compared with this sum.
    std::size_t replies = 0;
    {
        Driver driver(agent.id(), Transport::ws);
        for (int i = 0; i < SCRIPTS; ++i) {
            const auto answers = driver.call(
                "execute_command",
                {{"filename", "lines.sh"}, {"space_id", "scripts"}, {"contents", bin("echo one\necho two\n")}});
            EXPECT_EQ(answers.back().at("message_type"), "RESULT") << answers.back();
            replies += answers.size();
        }
        // The agent answers an unknown procedure too, so its replies go into the sum. In the
        // metrics it appears under the label "unknown", not under the name that was sent.
        const auto refused = driver.call("no_such_procedure");
        EXPECT_EQ(refused.back().at("message_type"), "ERROR") << refused.back();
        replies += refused.size();

        const json asset = Sandbox::add_asset(
            {{"name", "Counted.suite"},
             {"versions", {{{"name", "v1"}, {"files", {{"SuiteInfo", SUITE_INFO}, {"data.txt", "12345"}}}}}}});
        const std::string version = asset.at("latest_version").at("url");
        // The version id is the last segment of the asset version's URL: ".../versions/abc" gives
        // "abc".
        const auto synced = driver.call(
            "sync_suites",
            {{"suite_type", "ZEV"}, {"space_id", "assets"}, {"version_id", version.substr(version.rfind('/') + 1)}});
        EXPECT_EQ(synced.back().at("message_type"), "RESULT") << synced.back() << agent.logs();
        replies += synced.size();

        // The order matters: the engine has to be started before it can be stopped.
        for (const char* procedure : {"start_qte", "stop_qte"}) {
            const auto answers = driver.call(procedure);
            EXPECT_EQ(answers.back().at("message_type"), "RESULT") << answers.back();
            replies += answers.size();
            if (std::string(procedure) == "start_qte") {
                // Waits for the running engine before stop_qte is sent. Without the pause the
                // gauge might go up and down again unseen, and the start would not be proven.
                EXPECT_TRUE(wait_until(
                    [&] { return sample(get(port, "/metrics").body, "zat_run_agent_engine_running") == 1; }, 30s));
            }
        }
    }

    // Each reply counts once the broker's receipt came, which may be just after the driver got it.
    const auto moved = [&](const std::string& page, const std::string& series) {
        // The growth of one series since the baseline. Both pages must have it: a series missing
        // from the first page counts as -1 there, so three requests would show up as 4.
        return sample(page, series) - sample(before.body, series);
    };
    std::string after;
    // Waits for at least the expected number and keeps the page that reached it. The exact
    // comparison that follows on this same page then catches replies counted too often.
    EXPECT_TRUE(wait_until(
        [&] {
            after = get(port, "/metrics").body;
            return moved(after, "zat_run_agent_replies_sent_total") >= static_cast<double>(replies);
        },
        10s));
    EXPECT_EQ(moved(after, "zat_run_agent_replies_sent_total"), replies) << after;
    EXPECT_EQ(moved(after, "zat_run_agent_requests_total{procedure=\"execute_command\",outcome=\"ok\"}"), SCRIPTS);
    EXPECT_EQ(moved(after, "zat_run_agent_requests_total{procedure=\"execute_command\",outcome=\"error\"}"), 0);
    EXPECT_EQ(moved(after, "zat_run_agent_requests_total{procedure=\"unknown\",outcome=\"error\"}"), 1);
    EXPECT_EQ(moved(after, "zat_run_agent_request_duration_seconds_count{procedure=\"execute_command\"}"), SCRIPTS);
    // The "+Inf" bucket takes in every observation, so it has to agree with the histogram's count.
    EXPECT_EQ(moved(after, "zat_run_agent_request_duration_seconds_bucket{procedure=\"execute_command\",le=\"+Inf\"}"),
              SCRIPTS);
    EXPECT_EQ(moved(after, "zat_run_agent_requests_total{procedure=\"sync_suites\",outcome=\"ok\"}"), 1);
    // The two files of the asset, 48 + 5 = 53 bytes. Only the contents count, not names or
    // protocol overhead.
    EXPECT_EQ(moved(after, "zat_run_agent_asset_downloaded_bytes_total"),
              std::string(SUITE_INFO).size() + std::string("12345").size());
    EXPECT_EQ(moved(after, "zat_run_agent_engine_starts_total"), 1);
    // Polls fresh pages, because the engine may still be shutting down when stop_qte has been
    // answered and the saved page may predate its end.
    EXPECT_TRUE(
        wait_until([&] { return sample(get(port, "/metrics").body, "zat_run_agent_engine_running") == 0; }, 30s));
    // Stopping the engine on request must not be counted as an unexpected exit.
    EXPECT_EQ(moved(after, "zat_run_agent_engine_unexpected_exits_total"), 0);
    EXPECT_EQ(moved(after, "zat_run_agent_replies_dropped_total"), 0);
    // A gauge and not a counter, so its value is read directly: once all replies are confirmed,
    // nothing may be left waiting.
    EXPECT_EQ(sample(after, "zat_run_agent_reply_queue_depth"), 0);
    // Checked a second time because the page now carries the series that the requests, the
    // download and the engine filled.
    EXPECT_EQ(promtool_check(after, scratch).status, 0) << after;

    agent.signal(SIGINT);
    EXPECT_EQ(agent.wait_for_exit(), 0) << agent.logs();
}

TEST(StatusEndpoint, HealthFailsWhileTheBrokerIsDownAndRecoversWithIt) {
    TempDir scratch("zat-e2e-status-broker");
    const ScopedEnv address("ZAT_STATUS_ADDRESS", "127.0.0.1:0");
    Agent agent(Sandbox::new_agent(Transport::ws, scratch.path()));
    const std::uint16_t port = status_port(agent);
    ASSERT_TRUE(agent.wait_for_log("Waiting for instructions from ZAT server")) << agent.logs();
    ASSERT_EQ(get(port, "/healthz").status, 200);
    // Counts from before the outage, so the checks below do not depend on how often the agent
    // connected while starting.
    const double losses = sample(get(port, "/metrics").body, "zat_run_agent_broker_connection_losses_total");
    const double connects = sample(get(port, "/metrics").body, "zat_run_agent_broker_connects_total");

    const std::string node = broker_node();
    Sandbox::control_post("/broker/nodes/" + node + "/stop");
    // Declared outside the lambdas so that a wait that runs out can print the last answer.
    Answer health;
    // Within one heart-beat window (10 s) of the broker's end.
    EXPECT_TRUE(wait_until([&] { return (health = get(port, "/healthz")).status == 503; }, 10s)) << health.body;
    // The 503 can come before the agent has settled on its reason, so the state gets a wait of its
    // own.
    EXPECT_TRUE(wait_until(
        [&] { return json::parse((health = get(port, "/healthz")).body)["state"] == "broker unreachable"; }, 30s))
        << health.body;
    EXPECT_EQ(json::parse(health.body)["healthy"], false);
    // It keeps naming the reason while the agent tries again, rather than "connecting" at each attempt.
    for (int i = 0; i < 15; ++i) {
        std::this_thread::sleep_for(200ms);
        const Answer again = get(port, "/healthz");
        EXPECT_EQ(again.status, 503);
        EXPECT_EQ(json::parse(again.body)["state"], "broker unreachable") << again.body;
    }
    const std::string down = get(port, "/metrics").body;
    // Exactly one more: the connection was lost once, and the failed attempts to reconnect must
    // not count as further losses.
    EXPECT_EQ(sample(down, "zat_run_agent_broker_connection_losses_total"), losses + 1) << down;
    EXPECT_EQ(sample(down, "zat_run_agent_broker_subscribed"), 0);
    // The label value is written with an underscore, while /healthz spells the same state with a
    // space.
    EXPECT_EQ(sample(down, "zat_run_agent_broker_connection_state{state=\"broker_unreachable\"}"), 1) << down;

    Sandbox::control_post("/broker/nodes/" + node + "/start");
    EXPECT_TRUE(wait_until([&] { return (health = get(port, "/healthz")).status == 200; }, 90s))
        << health.body << agent.logs();
    // At least one more connect, not exactly one, as the agent may need several tries while the
    // broker is starting.
    EXPECT_GE(sample(get(port, "/metrics").body, "zat_run_agent_broker_connects_total"), connects + 1);

    agent.signal(SIGINT);
    EXPECT_EQ(agent.wait_for_exit(), 0) << agent.logs();
}

// An IP address beyond loopback is the operator's explicit choice: served, with a warning.
TEST(StatusEndpoint, AnIpAddressBeyondLoopbackIsServedWithAWarning) {
    TempDir scratch("zat-e2e-status-open");
    const ScopedEnv address("ZAT_STATUS_ADDRESS", "0.0.0.0:0");
    Agent agent(Sandbox::new_agent(Transport::ws, scratch.path()));
    const std::uint16_t port = status_port(agent, "0.0.0.0");
    ASSERT_TRUE(agent.wait_for_log("Waiting for instructions from ZAT server")) << agent.logs();
    EXPECT_NE(agent.logs().find("WARNING Status endpoint listening on http://0.0.0.0:" + std::to_string(port) +
                                " (/healthz, /metrics), open to other machines"),
              std::string::npos)
        << agent.logs();
    EXPECT_EQ(get(port, "/healthz").status, 200);
    agent.signal(SIGINT);
    EXPECT_EQ(agent.wait_for_exit(), 0) << agent.logs();
}

TEST(StatusEndpoint, NoListeningSocketWithoutTheOption) {
    TempDir scratch("zat-e2e-status-off");
    Agent agent(Sandbox::new_agent(Transport::ws, scratch.path()));
    ASSERT_TRUE(agent.wait_for_log("Waiting for instructions from ZAT server")) << agent.logs();
    // Checked once the agent waits for instructions, when its startup is over, so a socket opened
    // along the way would be seen.
    EXPECT_EQ(listening_sockets(agent.pid()), 0u);
    EXPECT_EQ(agent.logs().find("Status endpoint"), std::string::npos);
    agent.signal(SIGINT);
    EXPECT_EQ(agent.wait_for_exit(), 0) << agent.logs();
}

TEST(StatusEndpoint, AnAddressWithoutHostOrBeyondLoopbackByNameOrWithABadPortIsRefusedBeforeConnecting) {
    // Three ways to be refused: no host before the colon, a port above 65535, and a host that is
    // not written as an IP address and resolves beyond loopback. The bare number follows from 10 *
    // 16777216 + 1 * 65536 + 1 * 256 + 3 = 167837955, which is 10.1.1.3.
    for (const auto& [value, message] : std::initializer_list<std::pair<const char*, const char*>>{
             {":9464",
              "ZAT_STATUS_ADDRESS) ':9464' names no host: write 127.0.0.1:9464 to serve this machine, or "
              "0.0.0.0:9464"},
             {"127.0.0.1:70000", "'127.0.0.1:70000' is no HOST:PORT address: the port must be a number"},
             // The resolver reads a bare number as an IPv4 address: a name for 10.1.1.3 without any DNS.
             {"167837955:9464",
              "names the host 167837955, which resolves to 10.1.1.3, not a loopback address: write "
              "the IP address itself"},
         }) {
        TempDir scratch("zat-e2e-status-refused");
        // Lives for one round of the loop, so each agent starts with its own value and the
        // variable is restored before the next.
        const ScopedEnv address("ZAT_STATUS_ADDRESS", value);
        Agent agent(Sandbox::new_agent(Transport::ws, scratch.path()));
        // No signal is sent here: the agent has to end by itself, with the status 2 that the
        // failed settings checks also use.
        EXPECT_EQ(agent.wait_for_exit(), 2) << agent.logs();
        EXPECT_NE(agent.logs().find(message), std::string::npos) << agent.logs();
        EXPECT_EQ(agent.logs().find("Waiting for instructions"), std::string::npos) << agent.logs();
    }
}

}  // namespace
