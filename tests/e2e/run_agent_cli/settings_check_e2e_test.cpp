// `run_agent --check` against the sandbox: the identity server, the front door over http and https, and
// the real broker behind it.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <sstream>
#include <thread>

#include "e2e/run_agent_channel/sandbox_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using namespace e2e;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

// GoogleTest takes ownership of the environment, sets it up before the first test and tears it
// down after the last, so nothing here may delete it. The variable exists only to make the
// registration run during static initialisation, before the tests start.
[[maybe_unused]] const auto* const sandbox = ::testing::AddGlobalTestEnvironment(new Sandbox());

// Reads one string from the sandbox's state. A missing section or key throws, as does a value that
// is no string, so a wrong name ends the test instead of yielding an empty setting.
std::string setting(const char* section, const char* key) {
    return Sandbox::state().at(section).at(key).get<std::string>();
}

// The INI reader interpolates "%"; PEM line breaks are written as backslash-n.
std::string ini_value(std::string text) {
    // Doubles each percent sign: "50%" becomes "50%%". The search goes on two characters later,
    // past both signs; going on at the inserted one would find it again and never end.
    for (auto at = text.find('%'); at != std::string::npos; at = text.find('%', at + 2)) text.insert(at, "%");
    for (auto at = text.find('\n'); at != std::string::npos; at = text.find('\n', at)) text.replace(at, 1, "\\n");
    return text;
}

// One row of the table below: the settings to write and what the check must then report. The name
// also serves as the settings file's name, so it has to be unique and usable as a file name.
struct CheckCase {
    const char* name;
    std::string host_url;
    std::string agent_id;
    std::string secret;
    // Whether the settings file carries the front door's CA certificate. Without it the agent
    // falls back to the system's trust store.
    bool with_ca;
    int status;
    // Must name every line of the output, as the count is compared too; each entry may stop before
    // the parts that vary, such as an expiry time.
    std::vector<std::string> lines;  // line beginnings, in order
    std::string cause;               // on the failed step's line
};

struct CheckRun {
    int status;
    std::string out;
    std::string err;
};

// All cases run within a single test, so they share one scratch directory and one cache directory;
// only the settings files are separate.
class SettingsCheck : public testing::Test {
protected:
    fs::path write_settings(const CheckCase& c) {
        // The section is named after host URL and agent id, joined by "^", and both values appear
        // again as host_url and env_id. The first case expects the check to print this section
        // name.
        std::string text = "[" + c.host_url + "^" + c.agent_id + "]\nhost_url = " + c.host_url +
                           "\ntoken_url = " + setting("identity", "token_url") + "\nenv_id = " + c.agent_id +
                           "\nenv_name = " + Sandbox::state().at("env_name").get<std::string>() +
                           "\nqte_client_id = " + setting("agent_client", "client_id") +
                           "\nqte_client_secret = " + ini_value(c.secret) + "\n";
        // A PEM file spans many lines while an INI value takes one, so the certificate goes
        // through ini_value, which turns its line breaks into backslash-n.
        if (c.with_ca) text += "certificate = " + ini_value(read_file(setting("front_door", "ca_file"))) + "\n";
        const fs::path file = dir_ / (std::string(c.name) + ".ini");
        write_file(file, text);
        return file;
    }

    CheckRun run_check(const fs::path& settings) {
        const fs::path err = dir_ / "stderr.txt";
        test_support::ChildProcess agent(
            {(fs::path(std::getenv("ZAT_BINARY_DIR")) / "run_agent").string(), "--check", "--ini-file",
             settings.string()},
            {{"HOME", dir_.path().string()}, {"XDG_CACHE_HOME", (dir_ / "cache").string()}}, err);
        std::string out;
        // Reads up to and including the verdict line, which is the last one the cases expect.
        for (std::string line; !line.starts_with("The settings check");) out += (line = agent.read_line(60s)) + "\n";
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (agent.running() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
        const int status = agent.terminate(1s);
        // An exit through a signal becomes -1, which differs from both statuses in the table, 0
        // and 2.
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out, read_file(err)};
    }

    TempDir dir_{"zat-e2e-check"};
};

TEST_F(SettingsCheck, ReportsEachStepAndWhereTheWayToTheServerEnds) {
    const std::string secret = setting("agent_client", "client_secret");
    const std::string http_url = setting("front_door", "http_url");
    const std::string https_url = setting("front_door", "https_url");
    // Only the id is kept. The settings file made along with it is not used, because each case
    // writes its own.
    const std::string agent_id = Sandbox::new_agent(Transport::ws, dir_.path()).agent_id;
    const std::string queue = "/amq/queue/agent." + agent_id;
    const std::string ws = "ws" + http_url.substr(4) + "/mq/vedrive as " + queue;
    const std::string wss = "wss" + https_url.substr(5) + "/mq/vedrive as " + queue;
    // Ends just before the expiry time, which differs from run to run; lines are compared by their
    // beginning.
    const std::string token = "ok      token: client " + setting("agent_client", "client_id") + " at " +
                              setting("identity", "token_url") + ", proxy none: got a token that expires at ";
    // Two rows pass, over ws and over wss. Each other row changes one thing and so moves the point
    // where the check stops: a wrong secret fails at the token, port 1 and a missing CA fail at
    // the broker, and an agent id without a queue fails at the subscription. No step is reported
    // after the failed one, only the verdict, so the wrong-secret row has four lines and a
    // complete run has seven.
    const std::vector<CheckCase> cases = {
        {"all-good-ws",
         http_url,
         agent_id,
         secret,
         false,
         0,
         {"ok      settings: " + (dir_ / "all-good-ws.ini").string() + ": section [" + http_url + "^" + agent_id + "]",
          "ok      TLS: certificates verified against the system's trust store", token, "ok      server: " + http_url,
          "ok      broker: " + ws + ", proxy none: connected",
          "ok      queue: " + queue + ": subscribed, then disconnected", "The settings check passed."},
         "subscribed, then disconnected"},
        {"all-good-wss",
         https_url,
         agent_id,
         secret,
         true,
         0,
         {"ok      settings: ", "ok      TLS: certificates verified against the 1 CA certificate of the settings file",
          token, "ok      server: " + https_url, "ok      broker: " + wss + ", proxy none: connected",
          "ok      queue: ", "The settings check passed."},
         "subscribed, then disconnected"},
        {"wrong-secret",
         http_url,
         agent_id,
         "not-the-secret",
         false,
         2,
         {"ok      settings: ", "ok      TLS: ",
          "FAILED  token: client " + setting("agent_client", "client_id") + " at " + setting("identity", "token_url") +
              ", proxy none: ",
          "The settings check failed."},
         "401"},
        {"unreachable-broker",
         "http://127.0.0.1:1",
         agent_id,
         secret,
         false,
         2,
         {"ok      settings: ", "ok      TLS: ", token, "ok      server: http://127.0.0.1:1",
          "FAILED  broker: ws://127.0.0.1:1/mq/vedrive as " + queue + ", proxy none: ", "The settings check failed."},
         "Connection refused"},
        {"wss-without-the-ca",
         https_url,
         agent_id,
         secret,
         false,
         2,
         {"ok      settings: ", "ok      TLS: certificates verified against the system's trust store", token,
          "ok      server: ", "FAILED  broker: " + wss + ", proxy none: ", "The settings check failed."},
         "certificate verify failed"},
        {"queue-missing",
         http_url,
         "987654",
         secret,
         false,
         2,
         {"ok      settings: ", "ok      TLS: ", token, "ok      server: ", "ok      broker: ",
          "FAILED  queue: /amq/queue/agent.987654: ", "The settings check failed."},
         "the broker closed the connection instead of confirming the subscription"},
    };
    for (const auto& c : cases) {
        // Adds the case's name to each failure message in this round, as the loop would otherwise
        // not show which row failed.
        SCOPED_TRACE(c.name);
        const auto run = run_check(write_settings(c));
        EXPECT_EQ(run.status, c.status) << run.out << run.err;
        std::vector<std::string> lines;
        std::istringstream out(run.out);
        for (std::string line; std::getline(out, line);) lines.push_back(line);
        // Fatal, because the lines below are indexed in parallel with the expected ones. It also
        // keeps the size minus two from wrapping around, as every row has at least four lines. A
        // mismatch ends the whole test, so the later rows do not run.
        ASSERT_EQ(lines.size(), c.lines.size()) << run.out;
        for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_TRUE(lines[i].starts_with(c.lines[i])) << lines[i];
        // The last line is the verdict, so the one before it is the step where the check ended:
        // index 5 of seven lines when all went well, index 2 of four for the wrong secret.
        const std::string& last_step = lines[lines.size() - 2];
        EXPECT_NE(last_step.find(c.cause), std::string::npos) << last_step;
        // The secret stays out of every output, the wrong one included.
        EXPECT_EQ((run.out + run.err).find(c.secret), std::string::npos);
    }
}

}  // namespace
