#pragma once
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "lumora/run_agent/commands/command.hpp"
#include "lumora/run_agent/commands/progress_heartbeat.hpp"

namespace lumora::run_agent::commands {

// The extension a custom script must have on this platform: ".bat" on Windows, ".sh" elsewhere.
std::string_view get_extension();

// The extension of the last path component of `filename`: from its last "." on, empty when there is none
// or when the only "." starts the component.
std::string_view extension_of(std::string_view filename);

// "execute_command": runs a script sent by the server in the folder of a space and relays its output.
class ExecuteCommand : public Command {
public:
    ExecuteCommand(ReplyChannel& vedrive_client, platform::msgpack::Value msg, std::string reply_to,
                   std::string correlation_id, std::filesystem::path cwd,
                   std::chrono::milliseconds heartbeat_interval = PROGRESS_HEARTBEAT_INTERVAL);

    // Reads the arguments (a missing one fails here) and runs the script under the progress heartbeat.
    void execute() override;

    // Runs the script and sends every output line, then the final reply, or an ERROR reply on failure.
    void run_custom_script(const std::string& filename, std::string_view contents, const std::string& space_id);

    const std::filesystem::path cwd;

private:
    std::chrono::milliseconds heartbeat_interval_;
};

}  // namespace lumora::run_agent::commands
