#include "lumora/run_agent/commands/command_factory.hpp"

#include <stdexcept>

#include "lumora/run_agent/commands/execute_command.hpp"
#include "lumora/run_agent/commands/qte_commands.hpp"
#include "lumora/run_agent/commands/sync_suites.hpp"

namespace lumora::run_agent::commands {

CommandFactory::CommandFactory(std::filesystem::path cwd, std::shared_ptr<asset_manager::AssetManager> asset_manager,
                               std::string git_path, std::filesystem::path password_provider_path,
                               VarekEngineRunner& runner)
    : cwd(std::move(cwd)),
      asset_manager(std::move(asset_manager)),
      git_path(std::move(git_path)),
      password_provider_path(std::move(password_provider_path)),
      runner(runner) {}

std::unique_ptr<Command> CommandFactory::create(ReplyChannel& vedrive_client, platform::msgpack::Value msg,
                                                std::string reply_to, std::string correlation_id) const {
    const auto& procedure = required_entry(msg, "procedure");
    const std::string name = procedure.is_string() ? procedure.as_string() : platform::msgpack::describe(procedure);
    if (name == "execute_command")
        return std::make_unique<ExecuteCommand>(vedrive_client, std::move(msg), std::move(reply_to),
                                                std::move(correlation_id), cwd);
    if (name == "sync_suites")
        return std::make_unique<SyncSuites>(vedrive_client, std::move(msg), std::move(reply_to),
                                            std::move(correlation_id), asset_manager, git_path, password_provider_path,
                                            cwd);
    if (name == "start_qte")
        return std::make_unique<StartQTE>(vedrive_client, std::move(msg), std::move(reply_to),
                                          std::move(correlation_id), runner);
    if (name == "stop_qte")
        return std::make_unique<StopQTE>(vedrive_client, std::move(msg), std::move(reply_to), std::move(correlation_id),
                                         runner);
    throw std::runtime_error("Unknown procedure " + name);
}

}  // namespace lumora::run_agent::commands
