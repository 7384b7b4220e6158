#include <optional>

#include "lumora/asset_manager/client/asset_manager.hpp"
#include "lumora/run_agent/commands/space_folder.hpp"
#include "lumora/run_agent/commands/sync_suites.hpp"
#include "lumora/run_agent/commands/zev_download_progress_reporter.hpp"

namespace lumora::run_agent::commands {

// The suites land in the space folder, each asset in a sub-folder named after it; the server hears of
// every version as it starts and ends.
void SyncSuites::sync_zev_suites(const std::string& version_id, const std::string& space_id) {
    if (!asset_manager) throw std::logic_error("sync_suites: no asset manager was given to this procedure");
    const std::filesystem::path assets_dir = create_space_folder(cwd, space_id);
    ZevDownloadProgressReporter reporter(*this);
    asset_manager->download_asset(assets_dir, std::nullopt, std::nullopt, version_id, true, true, &reporter,
                                  vedrive_client.stop_token());
}

}  // namespace lumora::run_agent::commands
