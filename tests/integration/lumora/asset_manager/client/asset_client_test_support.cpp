/*
 * Supplies what the client tests share: configurations that reach the sandbox server with a token
 * of a chosen client, names that do not collide, sorted folder listings and a progress report kept
 * as text. The report's callbacks run the base class first and then append their line, so one
 * download can be checked both by the order of its events and by the base's own counts.
 */
#include "asset_client_test_support.hpp"

#include <algorithm>
#include <atomic>

#include "lumora/asset_manager/common/uuid_text.hpp"

namespace asset_client_test {
namespace am = lumora::asset_manager;

AssetManagerConfig sandbox_config(const std::string& client_id) {
    AssetManagerConfig config(server().address());
    config.explicit_auth_token = server().access_token(client_id);
    return config;
}

std::string unique_name(const std::string& stem, const std::string& suffix) {
    static std::atomic<int> counter{0};
    // One counter serves every stem, so two calls differ even with equal arguments; a first call
    // with "Deps" and ".suite" gives "Deps-1.suite".
    return stem + "-" + std::to_string(++counter) + suffix;
}

am::Uuid asset_id(const nlohmann::json& asset) { return *am::parse_uuid(asset.at("id").get<std::string>()); }

std::vector<std::string> files_under(const std::filesystem::path& folder) {
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) files.push_back(std::filesystem::relative(entry.path(), folder).generic_string());
    }
    // Directory iteration has no specified order, so callers could not compare lists without this.
    std::sort(files.begin(), files.end());
    return files;
}

void RecordingReport::on_start(const std::vector<am::Version>& versions) {
    DownloadProgressReport::on_start(versions);
    events.push_back("start " + std::to_string(versions.size()));
}

void RecordingReport::on_start_download_version(const am::Version& version) {
    DownloadProgressReport::on_start_download_version(version);
    events.push_back("start version " + version.asset.name);
}

void RecordingReport::on_start_download_files(int total_file_count) {
    DownloadProgressReport::on_start_download_files(total_file_count);
    events.push_back("files " + std::to_string(total_file_count));
    file_counts.push_back(total_file_count);
}

void RecordingReport::on_file_downloaded(const std::string& path) {
    DownloadProgressReport::on_file_downloaded(path);
    // The path is left out, so event lists match whichever file finishes first.
    events.push_back("file");
}

void RecordingReport::on_end_download_version(const am::Version& version) {
    DownloadProgressReport::on_end_download_version(version);
    events.push_back("end version " + version.asset.name);
}

}  // namespace asset_client_test
