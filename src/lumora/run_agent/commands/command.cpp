#include "lumora/run_agent/commands/command.hpp"

#include <fmt/format.h>

namespace lumora::run_agent::commands {

namespace msgpack = platform::msgpack;

MissingArgument::MissingArgument(std::string_view key) : std::runtime_error(fmt::format("'{}'", key)) {}

const msgpack::Value& required_entry(const msgpack::Value& map, std::string_view key) {
    const msgpack::Value* value = map.find(key);
    if (!value) throw MissingArgument(key);
    return *value;
}

const std::string& text_argument(const msgpack::Value& value, std::string_view name) {
    if (!value.is_string())
        throw InvalidArgument(
            fmt::format("Argument '{}' must be a text, got {}", name, msgpack::type_name(value.type())));
    return value.as_string();
}

std::string failure_text(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Unknown error";
    }
}

Command::Command(ReplyChannel& vedrive_client, msgpack::Value msg, std::string reply_to, std::string correlation_id)
    : vedrive_client(vedrive_client),
      msg(std::move(msg)),
      reply_to(std::move(reply_to)),
      correlation_id(std::move(correlation_id)) {}

void Command::execute() {}

std::string Command::to_string() const {
    const msgpack::Value* procedure = msg.find("procedure");
    return procedure ? msgpack::describe(*procedure) : std::string();
}

const msgpack::Value& Command::get_argument(std::string_view key) const {
    const msgpack::Value* arguments = msg.find("arguments");
    if (!arguments) throw MissingArgument(key);
    return required_entry(*arguments, key);
}

void Command::send_result(msgpack::Map details, bool progress) const {
    const msgpack::Value* request_id = msg.find("request_id");
    vedrive_client.send_result(reply_to, request_id ? *request_id : msgpack::Value(), correlation_id,
                               std::move(details), progress);
}

void Command::send_error(const std::string& error) const {
    vedrive_client.send_error(msg, reply_to, correlation_id, error);
}

}  // namespace lumora::run_agent::commands
