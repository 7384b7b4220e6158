#pragma once
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "lumora/asset_manager/client/asset_manager_client.hpp"
#include "lumora/asset_manager/client/asset_manager_config.hpp"
#include "lumora/asset_manager/client/download_progress_report.hpp"
#include "lumora/asset_manager/client/file_downloader.hpp"
#include "lumora/asset_manager/common/asset_models.hpp"
#include "lumora/asset_manager/common/changes.hpp"
#include "lumora/asset_manager/common/constants.hpp"
#include "lumora/asset_manager/common/ignore_rules.hpp"
#include "lumora/asset_manager/common/index.hpp"
#include "platform/event_loop/awaitable.hpp"
#include "platform/http/http_client.hpp"

namespace lumora::asset_manager {

// Names inside an asset folder.
inline constexpr std::string_view ZEV_DIR_NAME = ".zev";
inline constexpr std::string_view INDEX_FILE_NAME = "index.json";
inline constexpr std::string_view CHANGES_FILE_NAME = "changes.json";

// A report of sorted lists of text by key: the dependency report of check_dependencies
// ("existing_asset_dependencies", "required_asset_dependencies", "missing_asset_dependencies",
// "extra_asset_dependencies") and the change report of report_changes ("added", "deleted", "modified").
using AssetReport = std::map<std::string, std::vector<std::string>>;

// The asset client. The operations on the local asset folder below need nothing but the disk: they are
// class-level, so they work before and without a server connection. An instance talks to one server
// through one shared blocking HTTP client (retrying 429, 502, 503 and 504 up to `max_retries` times with
// back-off factor 1 s); it is used by one thread at a time.
class AssetManager {
public:
    explicit AssetManager(AssetManagerConfig config);

    const AssetManagerConfig& config() const { return *config_; }
    // Replaces the explicit bearer token (none: back to the token manager's).
    void set_auth_token(std::optional<std::string> token);
    AssetManagerClient& client() { return client_; }
    FileDownloader& file_downloader() { return file_downloader_; }

    // Brings the version named by `version_id` (then asset and version name are ignored), else by
    // `asset_id` and `version_name` (none: the latest), and unless told otherwise the versions it depends
    // on, into `assets_dir`, each into a sub-folder named after its asset. Runs a private event loop on
    // the calling thread to the end. Failures come translated into the client's exceptions. A `stop` ends the
    // transfers at once; the download then fails.
    Version download_asset(const std::filesystem::path& assets_dir, const std::optional<Uuid>& asset_id = std::nullopt,
                           const std::optional<std::string>& version_name = std::nullopt,
                           const std::optional<std::string>& version_id = std::nullopt, bool overwrite = true,
                           bool download_dependencies = true, DownloadProgressReport* progress_report = nullptr,
                           std::stop_token stop = {});

    // The same on the caller's event loop, failures untranslated. `progress_report` must outlive it. When
    // one version fails, the others are told to stop, and the failure is raised once they have.
    boost::asio::awaitable<Version> download_asset_async(std::filesystem::path assets_dir,
                                                         std::optional<Uuid> asset_id = std::nullopt,
                                                         std::optional<std::string> version_name = std::nullopt,
                                                         std::optional<std::string> version_id = std::nullopt,
                                                         bool overwrite = true, bool download_dependencies = true,
                                                         DownloadProgressReport* progress_report = nullptr,
                                                         std::stop_token stop = {});

    // Operations that forward one REST call (with a log line for most). All but ping,
    // get_latest_version_file, get_latest_version_scripts and get_features translate their failures into
    // the client's exceptions; through those four the HTTP layer's errors pass unchanged.
    std::optional<Asset> get_asset(const Uuid& asset_id);
    std::vector<Asset> list_assets(bool include_archived = false, const std::optional<std::string>& asset_name = {},
                                   const std::optional<std::string>& asset_type_name = {},
                                   std::optional<SuiteType> suite_type = SuiteType::ZEV,
                                   const Uuid& space_id = global_space_uuid(), bool include_global_space = false);
    void delete_asset(const Uuid& asset_id);
    std::optional<Lock> get_asset_lock_details(const Uuid& asset_id);
    std::vector<Version> list_asset_versions(const Uuid& asset_id);
    // Gives the existing version (by default the unpublished one) the name `version_name`.
    std::optional<Version> publish_asset_version(
        const Uuid& asset_id, const std::string& version_name,
        const std::string& existing_version_name = std::string(UNPUBLISHED_VERSION_NAME));
    std::optional<Version> get_latest_asset_version(const Uuid& asset_id);
    std::optional<Version> get_asset_version(const Uuid& asset_id, const std::string& version_name);
    std::optional<VersionDependency> create_dependency(const Uuid& asset_id, const std::string& version_name,
                                                       const Uuid& depends_on_asset,
                                                       const std::string& depends_on_version);
    void delete_dependency(const Uuid& asset_id, const std::string& version_name, const Uuid& depends_on_asset,
                           const std::string& depends_on_version);
    std::vector<Version> list_dependants(const Uuid& asset_id, const std::string& version_name);
    // The versions that this one depends on, in the server's order.
    std::vector<Version> list_dependencies(const Uuid& asset_id, const std::string& version_name);
    std::optional<Asset> archive_asset(const Uuid& asset_id);
    std::optional<Asset> unarchive_asset(const Uuid& asset_id);
    Json ping();
    std::string get_latest_version_file(const Uuid& asset_id, const std::string& file_path);
    std::vector<Script> get_latest_version_scripts(const Uuid& asset_id);
    // The server's raw answer (it may be 204 while the suite is still being processed).
    platform::http::Response get_features(const std::string& asset_uuid);

    // Creates an asset from the folder `asset_dir` (named after the folder unless `asset_name_override`):
    // writes the rules to ".zevignore", uploads every file they notice as a gzip tar, with the SuiteInfo
    // helper suites as dependencies of an engine suite, and stores the new version's index. An illegal
    // name fails with IllegalAssetNameException before anything is written or sent.
    Version create_asset(const std::filesystem::path& asset_dir,
                         const IgnoreRules& ignore_rules = qte_suite_ignore_rules(),
                         const std::string& version_name = std::string(DEFAULT_FIRST_VERSION_NAME),
                         AssetType asset_type = AssetType::QTE_SUITE,
                         const std::optional<std::string>& asset_name_override = std::nullopt,
                         const Uuid& space_id = global_space_uuid());
    // Takes the asset's lock for the version its folder in `assets_dir` holds.
    Lock lock_asset(const Uuid& asset_id, const std::filesystem::path& assets_dir);
    // Releases the lock (the server drops unpublished work) and stores the latest version's index; local
    // files stay as they are.
    void unlock_asset(const Uuid& asset_id, const std::filesystem::path& assets_dir);
    // Uploads the local changes into the unpublished version (the lock is needed) and returns it.
    Version save_asset(const Uuid& asset_id, const std::filesystem::path& assets_dir);
    // Lock, save, publish as `version_name` and unlock in one server operation.
    Version save_and_publish_new_asset_version(const Uuid& asset_id, const std::filesystem::path& assets_dir,
                                               const std::string& version_name);
    // The server's dependencies of the version against the helper suites its SuiteInfo names.
    AssetReport check_dependencies(const Uuid& asset_id, const std::string& version_name,
                                   const std::filesystem::path& assets_dir);
    // The local changes against the latest version, without storing its index.
    AssetReport report_changes(const Uuid& asset_id, const std::filesystem::path& assets_dir);

    // The changes of `folder` against the asset's latest version, as creation would upload them (links
    // that lead to no file left out). The index is not stored: only a successful upload moves the folder's
    // current client version.
    Changes _calculate_changes(const Uuid& asset_id, const std::filesystem::path& folder);
    // The archive of an asset's creation: every file the rules notice. Left in ".zev" when it fails.
    static void _create_tar(const std::filesystem::path& folder, const IgnoreRules& ignore_rules);
    // The archive of a save: the added files, then the modified ones.
    static void _create_changes_tar(const std::filesystem::path& folder, const Changes& changes);

    // One version into its asset folder: index and ignore rules stored, local extras deleted when
    // overwriting, missing (and, when overwriting, differing) files transferred, SuiteInfo rewritten for
    // engine suites.
    boost::asio::awaitable<void> _download_version(Version version, std::filesystem::path assets_dir,
                                                   std::vector<Version> versions_to_download, bool overwrite,
                                                   DownloadProgressReport& progress_report, std::stop_token stop = {});
    // Fetches the version's index and stores it in ".zev/index.json" of `folder`; the index is spooled in ".zev"
    // (which this creates, with the folder) while it is held.
    SpooledIndex _get_and_store_index(const Version& version, const std::filesystem::path& folder);
    // The ignore rules of `folder`: fetched from the server (the file of the index's `rules_entry` of the version
    // at `version_url`) and stored when missing or `overwrite`.
    IgnoreRules _get_and_store_ignore_rules(const std::optional<IndexEntry>& rules_entry,
                                            const std::string& version_url, const std::filesystem::path& folder,
                                            bool overwrite);
    // Points the helper and helped suites of the SuiteInfo file that name an asset of this download (and
    // do not begin with "<Suite_Root>") at that asset's folder in `assets_dir`.
    static void _update_qte_suite_info(const std::filesystem::path& assets_dir,
                                       const std::filesystem::path& suite_info_file_path,
                                       const std::vector<Version>& versions_to_download);

    // The assets folder joined with the asset name. AssetManagerException "{} is not a directory" when
    // that is not an existing folder, and also when the name would lead anywhere but directly inside
    // `assets_dir`.
    static std::filesystem::path _get_asset_dir(const std::string& asset_name, const std::filesystem::path& assets_dir);

    // The bookkeeping folder ".zev" of an asset folder.
    static std::filesystem::path _get_zev_dir(const std::filesystem::path& folder);
    // Creates ".zev" (and any missing parents, the asset folder included) when it does not exist, and
    // hides it; a link in its place is removed first. Returns its path.
    static std::filesystem::path _ensure_zev_dir(const std::filesystem::path& folder);
    // ".zev/index.json": the index of the version the folder was last brought to.
    static std::filesystem::path _get_index_path(const std::filesystem::path& folder);
    // ".zevignore" of an asset folder.
    static std::filesystem::path _get_zev_ignore_path(const std::filesystem::path& folder);
    // Writes the rules to ".zevignore" (keeping the file's attributes when it exists) and hides it.
    static void _store_ignore_rules(const std::filesystem::path& folder, const IgnoreRules& ignore_rules);
    // ".zev/{folder name}.tar.gz": where an upload archive is built.
    static std::filesystem::path _get_tar_path(const std::filesystem::path& folder);
    // ".zev/changes.json": the change set last sent to the server.
    static std::filesystem::path _get_changes_path(const std::filesystem::path& folder);
    // The folder's own name, also when written with a trailing separator or as a relative path.
    static std::filesystem::path _get_folder_name(const std::filesystem::path& folder);

    // The local index. AssetManagerException "Invalid asset path: {}" without ".zev", "No index found in
    // path {}" without "index.json", and the failure's own text when the file cannot be read or is not a
    // valid index.
    static Index _get_index(const std::filesystem::path& folder);
    // The version URL of the local index: the folder's current client version.
    static std::string _get_current_client_version(const std::filesystem::path& folder);

    // The current client version of the asset's folder; none when the folder does not exist or its
    // index is missing or unreadable.
    static std::optional<std::string> get_current_version(const std::string& asset_name,
                                                          const std::filesystem::path& assets_dir);

private:
    Asset require_asset(const Uuid& asset_id);
    // Writes "changes.json", builds the change archive and uploads both with `upload`, deleting the
    // archive afterwards; stores the index of the version it returns.
    template <class Upload>
    Version upload_changes(const std::filesystem::path& folder, const Changes& changes, Upload&& upload);
    Version find_version(const std::optional<Uuid>& asset_id, const std::optional<std::string>& version_name,
                         const std::optional<std::string>& version_id);

    std::shared_ptr<AssetManagerConfig> config_;
    std::shared_ptr<platform::http::HttpClient> http_client_;
    AssetManagerClient client_;
    FileDownloader file_downloader_;
};

}  // namespace lumora::asset_manager
