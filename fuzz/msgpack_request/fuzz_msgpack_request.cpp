// A request body as the broker delivers it. Decoding refuses malformed input with DecodeError only; what
// decodes is written back to the same bytes (replies echo request IDs and arguments), and the checks the
// channel and the procedures apply to a request either pass or fail with their own errors.
#include <filesystem>

#include "lumora/run_agent/channel/vedrive_records.hpp"
#include "lumora/run_agent/commands/command.hpp"
#include "lumora/run_agent/commands/space_folder.hpp"
#include "platform/msgpack/codec.hpp"
#include "support/property.hpp"

namespace {

namespace msgpack = platform::msgpack;
namespace commands = lumora::run_agent::commands;

// Procedures are built here only to read their arguments; nothing is sent.
class NoReplies : public commands::ReplyChannel {
public:
    void send_result(const std::string&, const msgpack::Value&, const std::string&, msgpack::Map, bool) override {}
    void send_error(const msgpack::Value&, const std::string&, const std::string&, const std::string&) override {}
    std::stop_token stop_token() const override { return {}; }
};

void check_round_trip(const msgpack::Value& value) {
    const std::string encoded = msgpack::encode(value);
    FUZZ_EXPECT(msgpack::encode(msgpack::decode(encoded)) == encoded, "a decoded value does not survive encoding");
}

// A space ID that passes the check names one folder directly inside the working folder.
void check_space_folder(const msgpack::Value& space_id) {
    if (!space_id.is_string()) return;
    const std::filesystem::path cwd = "suites/env";
    try {
        const std::filesystem::path folder = commands::space_folder(cwd, space_id.as_string());
        FUZZ_EXPECT(folder.parent_path() == cwd && folder.filename() == space_id.as_string(),
                    "an accepted space_id leads out of the working folder");
    } catch (const commands::InvalidArgument&) {
    }
}

void check_request(const msgpack::Value& record) {
    NoReplies replies;
    const commands::Command command(replies, record, "/temp-queue/reply", "correlation");
    (void)command.to_string();
    for (const char* key : {"filename", "contents", "space_id", "suite_type", "version_id", "git_details"}) {
        try {
            const msgpack::Value& argument = command.get_argument(key);
            (void)commands::text_argument(argument, key);
            if (std::string_view(key) == "space_id") check_space_folder(argument);
        } catch (const commands::MissingArgument&) {
        } catch (const commands::InvalidArgument&) {
        }
    }

    // The ERROR reply of any request that has an ID and a procedure echoes its arguments unchanged.
    msgpack::Value reply;
    try {
        reply = lumora::run_agent::make_error_record(record, "Unknown procedure");
    } catch (const commands::MissingArgument&) {
        return;
    }
    const msgpack::Value echoed = msgpack::decode(msgpack::encode(reply));
    const msgpack::Value* arguments = record.find("arguments");
    FUZZ_EXPECT(msgpack::encode(*echoed.find("arguments")) ==
                    msgpack::encode(arguments ? *arguments : msgpack::Value(msgpack::Map{})),
                "the ERROR reply does not echo the request's arguments");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    msgpack::Value record;
    try {
        record = msgpack::decode(zat_fuzz::as_text(data, size));
    } catch (const msgpack::DecodeError&) {
        return 0;
    }
    check_round_trip(record);
    (void)msgpack::describe(record);
    check_request(record);
    return 0;
}
