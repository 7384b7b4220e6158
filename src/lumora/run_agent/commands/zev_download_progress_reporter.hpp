#pragma once
#include <string>
#include <vector>

#include "lumora/asset_manager/client/download_progress_report.hpp"
#include "lumora/run_agent/commands/command.hpp"

namespace lumora::run_agent::commands {

// Turns the progress of an asset download into progress RESULT records of the sync request that runs
// it: one when the download starts, one as each version starts and one as each version ends. The file
// callbacks keep their base behaviour and send nothing.
class ZevDownloadProgressReporter : public asset_manager::DownloadProgressReport {
public:
    explicit ZevDownloadProgressReporter(const Command& command);

    void on_start(const std::vector<asset_manager::Version>& versions_to_download) override;
    void on_start_download_version(const asset_manager::Version& version) override;
    void on_end_download_version(const asset_manager::Version& version) override;

    // One progress record whose details hold `output` = the message.
    void send_progress_message(const std::string& message) const;

    const Command& command;
};

}  // namespace lumora::run_agent::commands
