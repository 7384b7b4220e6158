// The agent's records as one JSON object per line (ZAT_LOG_FORMAT=json), on standard error and in the log
// file, against the same run in the text layout. The sandbox is registered by proxy_e2e_test.cpp.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cctype>
#include <regex>
#include <sstream>

#include "e2e/run_agent_channel/sandbox_fixture.hpp"
#include "support/common/scoped_env.hpp"

namespace {

namespace fs = std::filesystem;
using namespace e2e;
using nlohmann::json;
using test_support::read_file;
using test_support::TempDir;

// Three kinds of engine line: key=value fields with a quoted message and a key containing a space,
// a warning, and plain text. The test expects the first to become the message "Drive: Engine
// started, listening for drive commands", with its four fields kept under "engine".
const char* const ENGINE_OUTPUT =
    "time=\"2026-12-18T00:00:00.000Z\" level=info msg=\"Engine started, listening for drive commands\" Sub "
    "Component=Drive\n"
    "level=WARN msg=\"No licence server configured\"\n"
    "a plain line after the warning\n";

// Holds copies of everything, as the agent is gone by the time two runs are compared. The folders
// and the ID are kept so that comparable can replace them.
struct AgentRun {
    std::string console;
    std::string log_file;
    std::string agent_dir;
    std::string settings_dir;
    std::string agent_id;
};

// A run that starts and stops the engine, in one layout.
AgentRun run_agent(const std::string& layout, const TempDir& scratch) {
    // Set before the agent starts, as a process receives its environment when it is created, and
    // restored when this function returns.
    const test_support::ScopedEnv format("ZAT_LOG_FORMAT", layout);
    test_support::write_file(scratch / "engine-output.txt", ENGINE_OUTPUT);
    fs::create_directories(scratch / layout);
    Agent agent(Sandbox::new_agent(Transport::ws, scratch / layout), "INFO",
                {"--print", (scratch / "engine-output.txt").string(), "--sleep", "-1"});
    EXPECT_TRUE(agent.wait_for_log("Waiting for instructions from ZAT server")) << agent.logs();
    {
        Driver driver(agent.id(), Transport::ws);
        EXPECT_EQ(driver.call("start_qte").back().at("message_type"), "RESULT");
        // Waits for the last engine line before stopping the engine; otherwise one run might lack
        // records that the other has.
        EXPECT_TRUE(agent.wait_for_log("a plain line after the warning", 30s)) << agent.logs();
        EXPECT_EQ(driver.call("stop_qte").back().at("message_type"), "RESULT");
    }
    agent.signal(SIGINT);
    // The outputs are read only after the agent has exited, so its closing records are in them.
    EXPECT_EQ(agent.wait_for_exit(), 0) << agent.logs();
    std::string log_file;
    // The iterator promises no order of files, which does no harm because the records are sorted
    // before they are compared.
    for (const auto& entry : fs::directory_iterator(agent.dir() / "logs")) log_file += read_file(entry.path());
    return {read_file(agent.console()), log_file, agent.dir().string(), (scratch / layout).string(), agent.id()};
}

// "LEVEL message" of each record, with what differs between two runs (the run's folders and agent ID, the
// broker's names of its session and reply queue, numbers such as ports, times and process IDs) made alike.
std::string comparable(const AgentRun& run, const std::string& level, std::string message) {
    // Done before the numbers are replaced: once their digits had become #, the folders and the ID
    // would no longer be found.
    for (const auto& [own, alike] :
         {std::pair{run.agent_dir, "DIR"}, std::pair{run.settings_dir, "SETTINGS"}, std::pair{run.agent_id, "ID"}}) {
        // Whole words only: a numeric agent ID also occurs inside the numbers of a port or a time.
        const auto word_char = [&](std::size_t at) {
            // A position at the end of the message counts as a word boundary. The cast is needed
            // because isalnum is undefined for negative char values.
            return at < message.size() && std::isalnum(static_cast<unsigned char>(message[at]));
        };
        for (auto at = message.find(own); at != std::string::npos; at = message.find(own, at + 1)) {
            // With agent ID 12, "agent 12" becomes "agent ID", while the 12 inside port 5123 is
            // left for the number pattern.
            if ((at > 0 && word_char(at - 1)) || word_char(at + own.size())) continue;
            message.replace(at, own.size(), alike);
        }
    }
    static const std::regex broker_names("(session|amq\\.gen)-[A-Za-z0-9_-]+");
    static const std::regex numbers("[0-9]+");
    // Broker names go first: "session-Ab9" becomes "session-NAME", whereas replacing numbers first
    // would put a # into the name and cut the match short. A time such as 10.5 becomes #.#.
    return level + " " + std::regex_replace(std::regex_replace(message, broker_names, "$1-NAME"), numbers, "#");
}

std::vector<std::string> text_records(const AgentRun& run, const std::string& text) {
    static const std::regex head(R"((\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2},\d{3}) (\w+) (.*))");
    std::vector<std::pair<std::string, std::string>> records;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (std::regex_match(line, m, head)) records.emplace_back(m[2], m[3]);
        else if (!records.empty()) records.back().second += "\n" + line;  // a failure's details
    }
    std::vector<std::string> out;
    for (const auto& [level, message] : records) out.push_back(comparable(run, level, message));
    // Sorted, because two runs need not write their records in the same order; which records
    // occur, and how often, still has to agree.
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<json> json_lines(const std::string& text) {
    std::vector<json> records;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        json record;
        try {
            record = json::parse(line);
        } catch (const json::parse_error& e) {
            // Reported without stopping, so one run shows all the bad lines. An empty line fails
            // as well.
            ADD_FAILURE() << "not JSON: " << line << " (" << e.what() << ")";
            continue;
        }
        // is_object comes first because looking up a key in another kind of value throws. A
        // missing key yields null here, which is not a string and so fails the check.
        EXPECT_TRUE(record.is_object() && record["time"].is_string() && record["level"].is_string() &&
                    record["logger"].is_string() && record["message"].is_string())
            << line;
        records.push_back(std::move(record));
    }
    return records;
}

// Gives the same sorted "LEVEL message" lines as text_records, so the two results can be compared
// with ==.
std::vector<std::string> json_records(const AgentRun& run, const std::vector<json>& records) {
    std::vector<std::string> out;
    for (const auto& record : records) out.push_back(comparable(run, record["level"], record["message"]));
    std::sort(out.begin(), out.end());
    return out;
}

TEST(JsonLogs, EveryLineParsesAndCarriesTheRecordsOfTheTextLayout) {
    TempDir scratch("zat-e2e-json-logs");
    const AgentRun text = run_agent("text", scratch);
    const AgentRun structured = run_agent("json", scratch);
    // Console is paired with console and file with file, so a record missing from just one of the
    // two is noticed.
    for (const auto& [text_output, json_output] :
         {std::pair{text.console, structured.console}, std::pair{text.log_file, structured.log_file}}) {
        const auto records = json_lines(json_output);
        ASSERT_FALSE(records.empty());
        EXPECT_EQ(json_records(structured, records), text_records(text, text_output)) << json_output << text_output;
        const auto engine_line = std::find_if(records.begin(), records.end(), [](const json& record) {
            return record["message"] == "Drive: Engine started, listening for drive commands";
        });
        // Must stop the test here, as the next lines read through the iterator.
        ASSERT_NE(engine_line, records.end()) << json_output;
        EXPECT_EQ((*engine_line)["logger"], "run_agent");
        // The whole object is compared, so an extra or renamed field fails too. The time stays the
        // text the engine wrote.
        EXPECT_EQ((*engine_line)["engine"], (json{{"time", "2026-12-18T00:00:00.000Z"},
                                                  {"level", "info"},
                                                  {"msg", "Engine started, listening for drive commands"},
                                                  {"Sub Component", "Drive"}}));
    }
    const std::string secret = Sandbox::state().at("agent_client").at("client_secret").get<std::string>();
    // Both JSON outputs are joined, so one search covers standard error and the log file.
    EXPECT_EQ((structured.console + structured.log_file).find(secret), std::string::npos);
}

}  // namespace
