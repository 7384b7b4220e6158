#include <stdexcept>

#include "lumora/run_agent/commands/sync_suites.hpp"

namespace lumora::run_agent::commands {

// The asset-server source is not part of this agent yet; requests for it fail with a text that says so.
void SyncSuites::sync_zev_suites(const std::string& /*version_id*/, const std::string& /*space_id*/) {
    throw std::runtime_error("Synchronising suites from the asset server (ZEV) is not supported by this agent yet");
}

}  // namespace lumora::run_agent::commands
