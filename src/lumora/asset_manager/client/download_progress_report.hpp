#pragma once
#include <string>
#include <vector>

#include "lumora/asset_manager/common/asset_models.hpp"

namespace lumora::asset_manager {

// Progress of one download, told through virtual callbacks; a subclass calls the base operation first
// and then adds its own behaviour. A download calls them all on its own thread, never concurrently.
class DownloadProgressReport {
public:
    virtual ~DownloadProgressReport() = default;

    // The found version first, then its dependencies.
    virtual void on_start(const std::vector<Version>& versions_to_download);
    virtual void on_start_download_version(const Version& version);
    // Sets the count and restarts `files_downloaded` at 0.
    virtual void on_start_download_files(int total_file_count);
    // `path`: the file's local path, "/" separated.
    virtual void on_file_downloaded(const std::string& path);
    virtual void on_end_download_version(const Version& version);

    // files_downloaded / total_file_count * 100, or 0.0 while the count is 0.
    double get_percent_complete() const;

    std::vector<Version> versions_to_download;
    int total_file_count = 0;
    int files_downloaded = 0;
};

}  // namespace lumora::asset_manager
