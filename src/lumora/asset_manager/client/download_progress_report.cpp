/*
 * Keeps the counts behind a download's progress and logs its versions and files.
 * on_start_download_files sets the total and zeroes the count, on_file_downloaded adds one, and
 * get_percent_complete divides the two, so the percentage starts again with each batch of files.
 */
#include "lumora/asset_manager/client/download_progress_report.hpp"

#include "lumora/asset_manager/common/service_logger.hpp"
#include "platform/log/loggers.hpp"

namespace lumora::asset_manager {

void DownloadProgressReport::on_start(const std::vector<Version>& versions) { versions_to_download = versions; }

void DownloadProgressReport::on_start_download_version(const Version& version) {
    service_logger()->info("Downloading version {} of asset {}", version.name, version.asset.name);
}

void DownloadProgressReport::on_start_download_files(int count) {
    total_file_count = count;
    files_downloaded = 0;
}

void DownloadProgressReport::on_file_downloaded(const std::string& path) {
    service_logger()->debug("Downloaded {}", path);
    ++files_downloaded;
}

void DownloadProgressReport::on_end_download_version(const Version& version) {
    service_logger()->info("Download complete for version {} of asset {}", version.name, version.asset.name);
}

double DownloadProgressReport::get_percent_complete() const {
    if (total_file_count == 0) return 0.0;
    // The cast comes before the division: 1 of 8 files gives 0.125 * 100 = 12.5, where integer
    // division would give 0.
    return static_cast<double>(files_downloaded) / total_file_count * 100;
}

}  // namespace lumora::asset_manager
