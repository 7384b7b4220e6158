#pragma once
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lumora/asset_manager/client/asset_manager_config.hpp"
#include "lumora/asset_manager/common/asset_models.hpp"
#include "lumora/asset_manager/common/index.hpp"
#include "lumora/asset_manager/common/spooled_index.hpp"
#include "platform/http/http_client.hpp"

namespace lumora::asset_manager {

// Query parameters in the order sent; absent values are left out.
using QueryParameters = std::vector<std::pair<std::string, std::optional<std::string>>>;

// One operation per endpoint of the asset server's REST API. Every request carries the bearer token
// that the config yields (if any) and fails with HTTPError for a status of 400 or above; a request that
// gets no answer fails with the HTTP layer's error (as FailedRequest, naming the URL). Single records
// are read from answers with status 200 or 201 (other successes give none), lists from a JSON array
// with status 200 (anything else gives an empty list); an answer that does not read as its record
// raises ResponseDeserializationException.
class AssetManagerClient {
public:
    AssetManagerClient(std::shared_ptr<const AssetManagerConfig> config,
                       std::shared_ptr<platform::http::HttpClient> http_client);

    std::optional<Asset> get_asset(const Uuid& asset_id);
    std::vector<Asset> list_assets(bool include_archived = false, const std::optional<std::string>& asset_name = {},
                                   const std::optional<std::string>& asset_type_name = {},
                                   std::optional<SuiteType> suite_type = SuiteType::ZEV,
                                   const Uuid& space_id = global_space_uuid(), bool include_global_space = false);
    // Uploads: TimeoutException "Failed to upload asset {}. Request timed out" with the asset name (or ID).
    std::optional<Version> create_asset(const std::string& asset_name, const std::string& version_name,
                                        AssetType asset_type, const std::vector<std::string>& dependencies,
                                        const std::filesystem::path& tar_path,
                                        const Uuid& space_id = global_space_uuid());
    std::optional<Asset> update_asset(const Uuid& asset_id, bool is_archived);
    void delete_asset(const Uuid& asset_id);
    std::optional<Lock> lock_asset(const Uuid& asset_id, const std::string& version_url);
    void unlock_asset(const Uuid& asset_id);
    std::optional<Lock> get_asset_lock_details(const Uuid& asset_id);
    std::optional<Version> get_latest_asset_version(const Uuid& asset_id);
    // The file's bytes; the file path is encoded twice ("/" becomes %252F).
    std::string get_latest_version_file(const Uuid& asset_id, const std::string& file_path);
    std::vector<Script> get_latest_version_scripts(const Uuid& asset_id);
    std::vector<Version> list_asset_versions(const Uuid& asset_id);
    std::optional<Version> save_asset(const Uuid& asset_id, const std::filesystem::path& changes_path,
                                      const std::filesystem::path& tar_path);
    std::optional<Version> save_and_publish_new_asset_version(const Uuid& asset_id, const std::string& version_url,
                                                              const std::string& version_name,
                                                              const std::vector<std::string>& dependencies,
                                                              const std::filesystem::path& changes_path,
                                                              const std::filesystem::path& tar_path);
    std::optional<Version> get_asset_version(const Uuid& asset_id, const std::string& version_name);
    std::optional<Version> publish_version(const Uuid& asset_id, const std::string& version_name,
                                           const std::string& new_name);
    std::optional<Index> get_index(const Uuid& asset_id, const std::string& version_name);
    // The same, received into a file in `spool_folder` and read from there one entry at a time into a
    // SpooledIndex there, so that neither the answer nor its records are held in memory.
    std::optional<SpooledIndex> get_spooled_index(const Uuid& asset_id, const std::string& version_name,
                                                  const std::filesystem::path& spool_folder);
    std::optional<VersionDependency> create_dependency(const Uuid& asset_id, const std::string& version_name,
                                                       const Uuid& depends_on_asset,
                                                       const std::string& depends_on_version);
    void delete_dependency(const Uuid& asset_id, const std::string& version_name, const Uuid& depends_on_asset,
                           const std::string& depends_on_version);
    // The versions this one depends on / that depend on it.
    std::vector<Version> list_dependencies(const Uuid& asset_id, const std::string& version_name);
    std::vector<Version> list_dependants(const Uuid& asset_id, const std::string& version_name);
    std::optional<Version> get_asset_version_by_id(const std::string& version_id);

    // Repository and suite endpoints: the decoded JSON answer (null for an empty body), or the raw answer
    // where the server may still be processing (status 204).
    Json create_git_repository(const Json& repository);
    Json get_git_repository(const std::string& repository_id);
    Json list_git_repositories(const std::optional<std::string>& repository_name = {},
                               bool include_global_space = false, const Uuid& space_id = global_space_uuid());
    platform::http::Response list_available_suites_in_repository(const std::string& repository_id);
    Json create_git_suite(const std::string& repository_id, const std::string& relative_path);
    Json list_git_suite(const std::string& repository_id);
    platform::http::Response list_available_suites_scripts(const std::string& suite_id);
    platform::http::Response list_features(const std::string& suite_id);
    Json ping();

    // The four request operations: `timeout` replaces rest_timeout.
    platform::http::Response get(const std::string& url, const QueryParameters& params = {},
                                 std::optional<std::chrono::seconds> timeout = std::nullopt);
    platform::http::Response post(platform::http::Request request,
                                  std::optional<std::chrono::seconds> timeout = std::nullopt);
    platform::http::Response put(platform::http::Request request,
                                 std::optional<std::chrono::seconds> timeout = std::nullopt);
    platform::http::Response delete_(const std::string& url);

private:
    platform::http::Response send(platform::http::Request request, std::optional<std::chrono::seconds> timeout);
    platform::http::Response upload(const std::string& url, std::vector<platform::http::MultipartPart> parts,
                                    const std::string& asset_for_message);

    std::shared_ptr<const AssetManagerConfig> config_;
    std::shared_ptr<platform::http::HttpClient> http_client_;
};

}  // namespace lumora::asset_manager
