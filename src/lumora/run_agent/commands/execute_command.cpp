#include "lumora/run_agent/commands/execute_command.hpp"

#include <stdexcept>

#include <fmt/format.h>

#include "lumora/run_agent/commands/child_output.hpp"
#include "lumora/run_agent/commands/space_folder.hpp"
#include "lumora/run_agent/commands/temp_script.hpp"
#include "lumora/run_agent/common/agent_logger.hpp"
#include "lumora/run_agent/common/child_environment.hpp"
#include "lumora/run_agent/common/constants.hpp"
#include "platform/files/path_syntax.hpp"
#include "platform/log/loggers.hpp"
#include "platform/process/process.hpp"
#include "platform/process/shell.hpp"
#include "platform/system/environment.hpp"
#include "platform/text/system_encoding.hpp"

namespace lumora::run_agent::commands {
namespace fs = std::filesystem;
namespace msgpack = platform::msgpack;

namespace {

std::string_view script_contents(const msgpack::Value& contents) {
    if (contents.type() == msgpack::Value::Type::binary) return contents.as_binary().bytes;
    return text_argument(contents, "contents");
}

}  // namespace

std::string_view get_extension() { return PLATFORM_NAME == "win32" ? ".bat" : ".sh"; }

std::string_view extension_of(std::string_view filename) {
    const std::string_view name = platform::files::last_path_component(filename);
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    return name.substr(dot);
}

ExecuteCommand::ExecuteCommand(ReplyChannel& vedrive_client, msgpack::Value msg, std::string reply_to,
                               std::string correlation_id, fs::path cwd, std::chrono::milliseconds heartbeat_interval)
    : Command(vedrive_client, std::move(msg), std::move(reply_to), std::move(correlation_id)),
      cwd(std::move(cwd)),
      heartbeat_interval_(heartbeat_interval) {}

void ExecuteCommand::execute() {
    const std::string& filename = text_argument(get_argument("filename"), "filename");
    const std::string_view contents = script_contents(get_argument("contents"));
    const std::string& space_id = text_argument(get_argument("space_id"), "space_id");
    run_with_progress_heartbeat([&] { run_custom_script(filename, contents, space_id); },
                                [this] { send_result({}, true); }, heartbeat_interval_);
}

void ExecuteCommand::run_custom_script(const std::string& filename, std::string_view contents,
                                       const std::string& space_id) {
    const auto logger = platform::log::get_logger(AGENT_LOGGER);
    try {
        const std::string_view extension = get_extension();
        if (extension_of(filename) != extension)
            throw std::runtime_error(
                fmt::format("Custom script should be a {} file on platform {}", extension, PLATFORM_NAME));
        const fs::path folder = create_space_folder(cwd, space_id);

        const TempScript script(contents, extension);
        Environment env = platform::system::current_environment();
        adjust_subprocess_environment(env);

        logger->info("Executing custom script {}", filename);
        // A session of its own keeps the script off the agent's terminal and lets it be ended as a group.
        auto process =
            platform::process::Process::spawn({platform::process::shell_command(script.path()), env, folder, true});
        const auto status = read_output_lines(
            process, platform::text::decode_system_text,
            [&](const std::string& line) {
                logger->info("Output: \"{}\"", line);
                send_result({{"output", line}}, true);
            },
            vedrive_client.stop_token(), "custom script");
        if (status != 0) throw std::runtime_error(fmt::format("Command exited with status {}", status));
        send_result();
    } catch (...) {
        platform::log::log_exception(*logger, spdlog::level::err, "Error running custom script");
        send_error(failure_text(std::current_exception()));
    }
}

}  // namespace lumora::run_agent::commands
