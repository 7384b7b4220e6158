// The agent behind a forward proxy (squid with basic authentication), as in a company network: it serves through
// the proxy's tunnel, NO_PROXY lets it bypass the proxy, a wrong proxy password is a warning and no connection,
// and the proxy's password shows in no output.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <thread>

#include "e2e/run_agent_channel/sandbox_fixture.hpp"
#include "support/common/forward_proxy.hpp"
#include "support/common/scoped_env.hpp"
#include "support/stomp_peer/bin_json.hpp"

namespace {

namespace fs = std::filesystem;
using namespace e2e;
using test_support::ForwardProxy;
using test_support::read_file;
using test_support::ScopedEnv;
using test_support::TempDir;

// One sandbox serves both files of this binary (the JSON log tests too).
[[maybe_unused]] const auto* const sandbox = ::testing::AddGlobalTestEnvironment(new Sandbox());

// The proxy is started with this user and password. The tests then either hand both to the agent
// inside the proxy URL or swap in a wrong password, and they search the agent's output for the
// password text.
const std::string PROXY_USER = "zat-agent";
const std::string PROXY_PASSWORD = "proxy-pass-4711";

// "host:port" of an http(s) URL without a path.
std::string authority(const std::string& url) {
    const std::string rest = url.substr(url.find("://") + 3);
    return rest.substr(0, rest.find('/'));
}

// The result of one finished `--check` run. A status of -1 stands for a process that did not end
// through a normal exit, so it equals no real exit code.
struct CheckRun {
    int status;
    std::string out;
    std::string err;
};

// Runs the agent binary with `--check` on the given settings file and collects its exit code,
// standard output and standard error. ZAT_BINARY_DIR must be set in the test's own environment,
// since the path of the binary is built from it.
CheckRun run_check(const fs::path& settings, const std::map<std::string, std::string>& environment,
                   const TempDir& dir) {
    std::map<std::string, std::string> env = {{"HOME", dir.path().string()},
                                              {"XDG_CACHE_HOME", (dir / "cache").string()}};
    // insert keeps keys that are already there, so a caller can add variables such as ZAT_PROXY
    // but cannot replace HOME or XDG_CACHE_HOME, which stay inside the test's scratch directory.
    env.insert(environment.begin(), environment.end());
    test_support::ChildProcess agent(
        {(fs::path(std::getenv("ZAT_BINARY_DIR")) / "run_agent").string(), "--check", "--ini-file", settings.string()},
        env, dir / "stderr.txt");
    std::string out;
    // The line starts out empty, so at least one line is read. The assignment within the append
    // makes the condition test the line just added, and so the verdict line itself ends up in the
    // output.
    for (std::string line; !line.starts_with("The settings check");) out += (line = agent.read_line(60s)) + "\n";
    // The verdict is printed before the process ends. It gets up to 30 s to leave by itself, so
    // that the status taken below is normally the exit code the check chose and not the effect of
    // terminate.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (agent.running() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    const int status = agent.terminate(1s);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out, read_file(dir / "stderr.txt")};
}

TEST(BehindAProxy, TheAgentServesThroughTheProxysTunnel) {
    ForwardProxy proxy(PROXY_USER, PROXY_PASSWORD);
    TempDir scratch("zat-e2e-proxy");
    // Set before the agent is constructed, because the agent reads its proxy at startup. Being
    // declared earlier, the variable also outlives the agent: locals are destroyed in reverse
    // order.
    const ScopedEnv proxy_setting("ZAT_PROXY", proxy.url_with(PROXY_USER, PROXY_PASSWORD));
    Agent agent(Sandbox::new_agent(Transport::wss, scratch.path()));
    ASSERT_TRUE(agent.wait_for_log("Waiting for instructions from ZAT server")) << agent.logs();
    Driver driver(agent.id(), Transport::wss);
    const auto replies = driver.call("execute_command", {{"filename", "through.sh"},
                                                         {"space_id", "scripts"},
                                                         {"contents", test_support::bin("echo through the proxy\n")}});
    ASSERT_EQ(replies.back().at("message_type"), "RESULT") << replies.back();
    EXPECT_EQ(progress_outputs(replies), std::vector<std::string>{"through the proxy\n"});
    // The agent has to end before the access log is searched, since the long-lived broker tunnel
    // is logged only when it closes.
    agent.signal(SIGINT);
    EXPECT_EQ(agent.wait_for_exit(), 0) << agent.logs();
    // The broker connection went through the tunnel (logged once it closed), and so did the token request.
    const std::string front_door = authority(Sandbox::state().at("front_door").at("https_url").get<std::string>());
    const std::string identity = authority(Sandbox::state().at("identity").at("token_url").get<std::string>());
    // The user name at the end of the entry shows that the proxy accepted the agent's credentials
    // for this very tunnel, not just that a CONNECT arrived.
    EXPECT_TRUE(proxy.wait_for_access("CONNECT " + front_door + " " + PROXY_USER, 10s)) << proxy.access_log();
    EXPECT_NE(proxy.access_log().find(identity), std::string::npos) << proxy.access_log();
    EXPECT_EQ(agent.logs().find(PROXY_PASSWORD), std::string::npos) << "the proxy password was logged";
}

TEST(BehindAProxy, TheCheckNamesTheProxyOfEachConnectionAndNoProxyBypassesIt) {
    ForwardProxy proxy(PROXY_USER, PROXY_PASSWORD);
    TempDir scratch("zat-e2e-proxy-check");
    const auto settings = Sandbox::new_agent(Transport::ws, scratch.path());
    const std::map<std::string, std::string> through = {{"ZAT_PROXY", proxy.url_with(PROXY_USER, PROXY_PASSWORD)}};
    const auto run = run_check(settings.file, through, scratch);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    // The expected text holds the proxy's address without user or password, so a match also shows
    // that the check leaves the credentials out when it names the proxy.
    const std::string used = ", proxy http://127.0.0.1:" + std::to_string(proxy.port()) + ": ";
    const std::string token_url = Sandbox::state().at("identity").at("token_url").get<std::string>();
    EXPECT_NE(run.out.find(" at " + token_url + used + "got a token"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("/mq/vedrive as /amq/queue/agent." + settings.agent_id + used + "connected"),
              std::string::npos)
        << run.out;
    // Waits until the first run's tunnel is in squid's log. Otherwise its entry could arrive after
    // the snapshot below and look like traffic of the second run.
    ASSERT_TRUE(proxy.wait_for_access("CONNECT ", 10s)) << proxy.access_log();

    auto bypass = through;
    bypass["NO_PROXY"] = "localhost,127.0.0.0/8";
    const std::string seen = proxy.access_log();
    const auto direct = run_check(settings.file, bypass, scratch);
    EXPECT_EQ(direct.status, 0) << direct.out << direct.err;
    EXPECT_NE(direct.out.find(" at " + token_url + ", proxy none: got a token"), std::string::npos) << direct.out;
    EXPECT_NE(direct.out.find(", proxy none: connected"), std::string::npos) << direct.out;
    std::this_thread::sleep_for(1s);  // squid logs a request when it ends
    // An unchanged log shows that the second run sent nothing through the proxy, whatever its own
    // output claims.
    EXPECT_EQ(proxy.access_log(), seen);
    EXPECT_EQ((run.out + run.err + direct.out + direct.err).find(PROXY_PASSWORD), std::string::npos);
}

TEST(BehindAProxy, AWrongProxyPasswordIsAWarningWithTheStatusAndNoConnection) {
    ForwardProxy proxy(PROXY_USER, PROXY_PASSWORD);
    TempDir scratch("zat-e2e-proxy-refused");
    // Differs from the real password, so the search at the end looks for exactly the text that
    // this agent was given.
    const std::string wrong = "not-the-proxy-pass";
    const ScopedEnv proxy_setting("ZAT_PROXY", proxy.url_with(PROXY_USER, wrong));
    Agent agent(Sandbox::new_agent(Transport::ws, scratch.path()));
    ASSERT_TRUE(agent.wait_for_log("407 Proxy Authentication Required", 60s)) << agent.logs();
    ASSERT_TRUE(agent.wait_for_log("(attempt 2)", 30s)) << agent.logs();  // tried again like a failed connect
    agent.signal(SIGINT);
    agent.wait_for_exit();
    // Taken after the agent has ended, so the searches below, above all those for text that must
    // be absent, cover its complete log.
    const std::string logs = agent.logs();
    EXPECT_NE(logs.find(" WARNING Could not open ws://"), std::string::npos) << logs;
    EXPECT_NE(logs.find("refused CONNECT"), std::string::npos) << logs;
    EXPECT_EQ(logs.find("Waiting for instructions from ZAT server"), std::string::npos) << logs;
    EXPECT_EQ(logs.find(wrong), std::string::npos) << "the proxy password was logged";
    // The refusal as squid recorded it: the 407 in the agent's log came from the proxy and not
    // from the server behind it.
    EXPECT_NE(proxy.access_log().find("TCP_DENIED/407"), std::string::npos) << proxy.access_log();
}

}  // namespace
