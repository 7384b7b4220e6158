/*
 * Checks what a command does with its request: it looks up arguments in the received record and
 * sends replies that can be matched to that request. The recording channel keeps each reply, so
 * the tests can read back where it was addressed and what it carried.
 */
#include <gtest/gtest.h>

#include "lumora/run_agent/commands/command.hpp"
#include "support/reply_channel/recording_reply_channel.hpp"

namespace {

using lumora::run_agent::commands::Command;
using lumora::run_agent::commands::MissingArgument;
using platform::msgpack::Map;
using platform::msgpack::Value;

Value request(std::optional<Map> arguments) {
    Map record{{"request_id", 42}, {"procedure", "execute_command"}};
    // Leaving the key out differs from sending an empty map; both have to end in the same
    // MissingArgument.
    if (arguments) record.emplace_back("arguments", *arguments);
    return Value(record);
}

TEST(Command, GetArgumentFailsWithTheQuotedKeyWhenTheArgumentIsMissing) {
    test_support::RecordingReplyChannel channel;
    const struct {
        std::optional<Map> arguments;
        const char* key;
    } cases[] = {
        {std::nullopt, "filename"},            // a request without arguments
        {Map{{"contents", "x"}}, "filename"},  // without that key
        {Map{}, "space_id"},
    };
    for (const auto& c : cases) {
        Command command(channel, request(c.arguments), "/temp-queue/x", "corr");
        try {
            command.get_argument(c.key);
            ADD_FAILURE() << c.key;
        } catch (const MissingArgument& e) {
            // The text is the bare key in single quotes, such as 'space_id', with no words around
            // it.
            EXPECT_EQ(e.what(), "'" + std::string(c.key) + "'");
        }
    }
}

TEST(Command, GetArgumentReturnsTheValueAsReceived) {
    test_support::RecordingReplyChannel channel;
    Command command(channel, request(Map{{"contents", platform::msgpack::Binary{"\x01\x02"}}}), "/q", "c");
    // Comparing with a Binary value shows that the bytes were not turned into a text string on the
    // way.
    EXPECT_EQ(command.get_argument("contents"), Value(platform::msgpack::Binary{"\x01\x02"}));
    EXPECT_EQ(command.to_string(), "execute_command");
}

TEST(Command, RepliesCarryTheRequestsDestinationIdentifiersAndRecord) {
    test_support::RecordingReplyChannel channel;
    Command command(channel, request(Map{}), "/temp-queue/reply", "corr-7");
    // The flag marks this result as progress, so its summary starts with "progress: ". The call
    // without arguments below sends a final result with empty details.
    command.send_result({{"output", "line\n"}}, true);
    command.send_result();
    command.send_error("went wrong");

    const auto replies = channel.replies();
    // The indexing below relies on this count, so the test must stop here if a reply is absent.
    ASSERT_EQ(replies.size(), 3U);
    for (const auto& reply : replies) {
        EXPECT_EQ(reply.destination, "/temp-queue/reply");
        EXPECT_EQ(reply.correlation_id, "corr-7");
    }
    EXPECT_EQ(replies[0].request_id, Value(42));
    EXPECT_EQ(replies[0].summary(), "progress: line\n");
    EXPECT_EQ(replies[1].summary(), "result");
    EXPECT_TRUE(replies[1].details.empty());
    // The reply carries the request record itself, as the command holds it in msg.
    EXPECT_EQ(replies[2].msg, command.msg);
    EXPECT_EQ(replies[2].summary(), "error: went wrong");
}

}  // namespace
