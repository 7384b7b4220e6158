#pragma once
#include <filesystem>
#include <memory>
#include <string>

#include "lumora/run_agent/commands/command.hpp"

namespace lumora::asset_manager {
class AssetManager;
}
namespace lumora::run_agent {
class VarekEngineRunner;
}

namespace lumora::run_agent::commands {

// Turns each request into its procedure. Built once at start-up; the runner and the asset manager must
// outlive it.
class CommandFactory {
public:
    CommandFactory(std::filesystem::path cwd, std::shared_ptr<asset_manager::AssetManager> asset_manager,
                   std::string git_path, std::filesystem::path password_provider_path, VarekEngineRunner& runner);

    // The procedure named by the request's `procedure` ("execute_command", "sync_suites", "start_qte",
    // "stop_qte", compared exactly). std::runtime_error "Unknown procedure {procedure}" for any other
    // name; MissingArgument "'procedure'" for a request without one.
    std::unique_ptr<Command> create(ReplyChannel& vedrive_client, platform::msgpack::Value msg, std::string reply_to,
                                    std::string correlation_id) const;

    const std::filesystem::path cwd;
    const std::shared_ptr<asset_manager::AssetManager> asset_manager;
    const std::string git_path;
    const std::filesystem::path password_provider_path;
    VarekEngineRunner& runner;
};

}  // namespace lumora::run_agent::commands
