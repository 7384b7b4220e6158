#pragma once
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lumora/asset_manager/client/asset_manager.hpp"
#include "support/asset_store/asset_store_server.hpp"
#include "support/common/temp_dir.hpp"

namespace asset_client_test {

using lumora::asset_manager::AssetManager;
using lumora::asset_manager::AssetManagerConfig;
using test_support::AssetStoreServer;

inline AssetStoreServer& server() { return AssetStoreServer::shared(); }

// A config for the sandbox asset server with a fresh token of a client (by default the agent's; the
// server-side client is the sandbox's asset administrator).
AssetManagerConfig sandbox_config(const std::string& client_id = AssetStoreServer::AGENT_CLIENT_ID);

// A name no other test of this run uses, e.g. "Checkout-3.suite".
std::string unique_name(const std::string& stem, const std::string& suffix = ".suite");

// The asset's ID from the sandbox's answer.
lumora::asset_manager::Uuid asset_id(const nlohmann::json& asset);

// Every file under `folder` (local paths, "/" separated), the bookkeeping folder included.
std::vector<std::string> files_under(const std::filesystem::path& folder);

// Records every progress callback, in order, as one line of text.
class RecordingReport : public lumora::asset_manager::DownloadProgressReport {
public:
    void on_start(const std::vector<lumora::asset_manager::Version>& versions) override;
    void on_start_download_version(const lumora::asset_manager::Version& version) override;
    void on_start_download_files(int total_file_count) override;
    void on_file_downloaded(const std::string& path) override;
    void on_end_download_version(const lumora::asset_manager::Version& version) override;

    std::vector<std::string> events;
    std::vector<int> file_counts;
};

}  // namespace asset_client_test
