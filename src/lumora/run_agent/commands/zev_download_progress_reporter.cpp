/*
 * Forwards the milestones of a download to the server as progress replies. Each override calls its
 * base version first, then formats a text that send_progress_message passes to the command. The
 * command is held by reference, so it must outlive the reporter.
 */
#include "lumora/run_agent/commands/zev_download_progress_reporter.hpp"

#include <fmt/format.h>

namespace lumora::run_agent::commands {

ZevDownloadProgressReporter::ZevDownloadProgressReporter(const Command& command) : command(command) {}

void ZevDownloadProgressReporter::on_start(const std::vector<asset_manager::Version>& versions_to_download) {
    DownloadProgressReport::on_start(versions_to_download);
    send_progress_message("Starting download of suites from server");
}

void ZevDownloadProgressReporter::on_start_download_version(const asset_manager::Version& version) {
    DownloadProgressReport::on_start_download_version(version);
    send_progress_message(fmt::format("Downloading version {} of suite {}", version.name, version.asset.name));
}

void ZevDownloadProgressReporter::on_end_download_version(const asset_manager::Version& version) {
    DownloadProgressReport::on_end_download_version(version);
    send_progress_message(
        fmt::format("Download complete for version {} of asset {}", version.name, version.asset.name));
}

void ZevDownloadProgressReporter::send_progress_message(const std::string& message) const {
    // The flag marks the reply as intermediate; the final one is left to the command, which sends
    // it after the download has returned.
    command.send_result({{"output", message}}, true);
}

}  // namespace lumora::run_agent::commands
