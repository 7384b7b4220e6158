#pragma once
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lumora/run_agent/common/options.hpp"
#include "lumora/run_agent/common/settings_map.hpp"
#include "platform/event_loop/io_context_fwd.hpp"

namespace lumora::run_agent {

class AgentErrorReporter;
class VarekEngineRunner;

// A TCP port that was free on 127.0.0.1 a moment ago (the system's choice for port 0).
int find_free_port();

// The engine runner for the resolved settings: a free port when none was given; UsageError "File '{path}'
// does not exist" when the engine is not an existing regular file, or "Invalid drive port: {port}".
std::unique_ptr<VarekEngineRunner> create_runner(
    GuiOptions gui, const std::optional<std::string>& drive_port, const std::string& qte, const std::string& suite_root,
    LogLevelOptions log_level, const std::filesystem::path& ini_file_abspath, std::vector<std::string> extra_qte_args,
    const SettingsMap& config, boost::asio::io_context& event_loop, std::shared_ptr<const AgentErrorReporter> client);

}  // namespace lumora::run_agent
