/*
 * Builds the two kinds of reply record as message maps that echo the request's ID and carry a
 * fresh response ID, so several replies to one request stay distinguishable.
 */
#include "lumora/run_agent/channel/vedrive_records.hpp"

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "lumora/run_agent/commands/command.hpp"

namespace lumora::run_agent {

namespace msgpack = platform::msgpack;

std::string new_uuid() {
    // The generator is not thread-safe; each thread seeds its own once.
    thread_local boost::uuids::random_generator generator;
    return boost::uuids::to_string(generator());
}

// `details` is taken by value and moved into the record, while the request ID is copied, so the
// caller's request stays intact.
msgpack::Value make_result_record(const msgpack::Value& request_id, msgpack::Map details, bool progress) {
    return msgpack::Map{
        {"message_type", "RESULT"},      {"request_id", request_id},
        {"response_id", new_uuid()},     {"options", msgpack::Map{{"progress", progress}}},
        {"details", std::move(details)},
    };
}

msgpack::Value make_error_record(const msgpack::Value& msg, const std::string& error) {
    // Both lookups come first because they throw when the entry is absent; no partial record is
    // ever built.
    const msgpack::Value& request_id = commands::required_entry(msg, "request_id");
    const msgpack::Value& procedure = commands::required_entry(msg, "procedure");
    const msgpack::Value* arguments = msg.find("arguments");
    // The error text goes into `instance`; `title` and `detail` both repeat the procedure name.
    return msgpack::Map{
        {"message_type", "ERROR"},
        {"request_id", request_id},
        {"response_id", new_uuid()},
        {"error_details", msgpack::Map{{"title", procedure}, {"detail", procedure}, {"instance", error}}},
        {"arguments", arguments ? *arguments : msgpack::Value(msgpack::Map{})},
    };
}

}  // namespace lumora::run_agent
