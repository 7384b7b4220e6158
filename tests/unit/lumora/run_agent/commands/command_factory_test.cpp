/*
 * Checks that the factory builds the command named by the request's "procedure" entry. The command
 * must carry the reply address of its request and the paths the factory was constructed with. No
 * command is executed here: the tests look at the type and fields of the result, and the recording
 * channel shows whether anything was sent.
 */
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "lumora/run_agent/commands/command_factory.hpp"
#include "lumora/run_agent/commands/execute_command.hpp"
#include "lumora/run_agent/commands/qte_commands.hpp"
#include "lumora/run_agent/commands/sync_suites.hpp"
#include "lumora/run_agent/engine/varek_engine_runner.hpp"
#include "support/reply_channel/recording_reply_channel.hpp"

namespace {

using namespace lumora::run_agent::commands;
using platform::msgpack::Map;
using platform::msgpack::Value;

class CommandFactoryTest : public testing::Test {
protected:
    std::unique_ptr<Command> create(Value procedure) {
        Map record{{"request_id", 1}};
        // A nil value stands for a request without a procedure, so the key is left out rather than
        // sent as nil.
        if (!procedure.is_nil()) record.emplace_back("procedure", std::move(procedure));
        return factory.create(channel, Value(record), "/temp-queue/r", "corr");
    }

    // The order of these members matters: the runner is given the loop and the factory the runner,
    // so each must be constructed before the one that uses it and destroyed after it.
    boost::asio::io_context loop;
    lumora::run_agent::VarekEngineRunner runner{
        "/opt/qte/qte", 4711, "https://zat", "Lab", "/suites", "/env.ini", "42", false, "INFO", {}, {}, loop, nullptr};
    CommandFactory factory{"/suites/Lab", nullptr, "/usr/bin/git", "/opt/agent/password_provider.sh", runner};
    test_support::RecordingReplyChannel channel;
};

TEST_F(CommandFactoryTest, MakesTheProcedureNamedExactly) {
    const auto execute = create("execute_command");
    // Ends the test on a wrong type, as the reference cast below would throw std::bad_cast.
    ASSERT_TRUE(dynamic_cast<ExecuteCommand*>(execute.get()));
    EXPECT_EQ(dynamic_cast<ExecuteCommand&>(*execute).cwd, "/suites/Lab");
    EXPECT_EQ(execute->reply_to, "/temp-queue/r");
    EXPECT_EQ(execute->correlation_id, "corr");

    const auto sync = create("sync_suites");
    ASSERT_TRUE(dynamic_cast<SyncSuites*>(sync.get()));
    const auto& sync_suites = dynamic_cast<SyncSuites&>(*sync);
    EXPECT_EQ(sync_suites.git_path, "/usr/bin/git");
    EXPECT_EQ(sync_suites.password_provider_path, "/opt/agent/password_provider.sh");
    EXPECT_EQ(sync_suites.cwd, "/suites/Lab");

    // The temporary command lives until the end of the full expression, so the raw pointer is
    // still valid during the cast.
    EXPECT_TRUE(dynamic_cast<StartQTE*>(create("start_qte").get()));
    EXPECT_TRUE(dynamic_cast<StopQTE*>(create("stop_qte").get()));
    EXPECT_EQ(create("stop_qte")->to_string(), "stop_qte");
}

TEST_F(CommandFactoryTest, RefusesAnyOtherName) {
    // Near misses show that the name is compared whole: different case or a trailing space is
    // enough to be refused.
    for (const char* name : {"Start_QTE", "execute_command ", "run", ""}) {
        try {
            create(name);
            ADD_FAILURE() << name;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(e.what(), std::string("Unknown procedure ") + name);
        }
    }
    EXPECT_THROW(create(Value()), MissingArgument);
    // Refusals reach the caller as exceptions only; the factory sends no reply of its own.
    EXPECT_TRUE(channel.replies().empty());
}

}  // namespace
