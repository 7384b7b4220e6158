#pragma once
#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>

#include "lumora/run_agent/commands/reply_channel.hpp"
#include "platform/msgpack/value.hpp"

namespace lumora::run_agent::commands {

// A request lacks an argument (or a map entry that an argument must hold). The text is the key between
// single quotes, which is what the server shows for it.
class MissingArgument : public std::runtime_error {
public:
    explicit MissingArgument(std::string_view key);
};

// An argument is present but of the wrong kind.
class InvalidArgument : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The entry `key` of the map `map`; MissingArgument when it has none (or `map` is no map).
const platform::msgpack::Value& required_entry(const platform::msgpack::Value& map, std::string_view key);
// The text of a str value; InvalidArgument naming `name` for any other kind.
const std::string& text_argument(const platform::msgpack::Value& value, std::string_view name);

// The text of a caught failure, as a reply's `instance` carries it.
std::string failure_text(std::exception_ptr error);

// One procedure, made for one request by the CommandFactory and run once on the channel's request thread.
// Replies go through the channel, which outlives every procedure.
class Command {
public:
    Command(ReplyChannel& vedrive_client, platform::msgpack::Value msg, std::string reply_to,
            std::string correlation_id);
    virtual ~Command() = default;
    Command(const Command&) = delete;
    Command& operator=(const Command&) = delete;

    virtual void execute();

    // The request's procedure name, for the channel's log.
    std::string to_string() const;

    // The value under `key` in the request's arguments; MissingArgument when there is none.
    const platform::msgpack::Value& get_argument(std::string_view key) const;

    void send_result(platform::msgpack::Map details = {}, bool progress = false) const;
    void send_error(const std::string& error) const;

    ReplyChannel& vedrive_client;
    const platform::msgpack::Value msg;
    const std::string reply_to;
    const std::string correlation_id;
};

}  // namespace lumora::run_agent::commands
