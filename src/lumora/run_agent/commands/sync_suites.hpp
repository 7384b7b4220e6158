#pragma once
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lumora/run_agent/commands/command.hpp"
#include "lumora/run_agent/commands/progress_heartbeat.hpp"
#include "platform/log/secrets.hpp"

namespace lumora::asset_manager {
class AssetManager;
}

namespace lumora::run_agent::commands {

// "sync_suites": puts the suites the server names into a space folder, from a git repository at a commit
// or from a version on the asset server, and points their SuiteInfo files at the new locations.
class SyncSuites : public Command {
public:
    SyncSuites(ReplyChannel& vedrive_client, platform::msgpack::Value msg, std::string reply_to,
               std::string correlation_id, std::shared_ptr<asset_manager::AssetManager> asset_manager,
               std::string git_path, std::filesystem::path password_provider_path, std::filesystem::path cwd,
               std::chrono::milliseconds heartbeat_interval = PROGRESS_HEARTBEAT_INTERVAL);

    // Runs sync_suites under the progress heartbeat.
    void execute() override;

    // Reads the arguments, runs the branch of the suite type and sends the final reply, or logs the
    // failure and sends it as an ERROR reply.
    void sync_suites();

    void sync_git_suites(const platform::msgpack::Value& git_details, const std::string& space_id);
    void sync_zev_suites(const std::string& version_id, const std::string& space_id);

    // One git command with this procedure's git and password provider; returns git's output lines.
    std::vector<std::string> run_git(const std::vector<std::string>& args,
                                     const std::optional<std::filesystem::path>& cwd = std::nullopt,
                                     const std::optional<std::string>& password = std::nullopt) const;

    const std::shared_ptr<asset_manager::AssetManager> asset_manager;
    const std::filesystem::path cwd;
    const std::string git_path;
    const std::filesystem::path password_provider_path;

private:
    // Masks a value in every log line from now until this procedure ends (also its last ERROR reply).
    void keep_secret(const std::string& secret);

    std::chrono::milliseconds heartbeat_interval_;
    std::vector<std::unique_ptr<platform::log::ScopedSecret>> secrets_;
};

}  // namespace lumora::run_agent::commands
