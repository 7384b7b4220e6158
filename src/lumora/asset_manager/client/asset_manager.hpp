#pragma once
#include <utility>  // before asio: Boost 1.74 awaitable.hpp uses std::exchange without it
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "lumora/asset_manager/client/asset_manager_client.hpp"
#include "lumora/asset_manager/client/asset_manager_config.hpp"
#include "lumora/asset_manager/client/download_progress_report.hpp"
#include "lumora/asset_manager/client/file_downloader.hpp"
#include "lumora/asset_manager/common/asset_models.hpp"
#include "lumora/asset_manager/common/ignore_rules.hpp"
#include "lumora/asset_manager/common/index.hpp"
#include "platform/http/client.hpp"

namespace lumora::asset_manager {

// Names inside an asset folder.
inline constexpr std::string_view ZEV_DIR_NAME = ".zev";
inline constexpr std::string_view INDEX_FILE_NAME = "index.json";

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
    // the calling thread to the end. Failures come translated into the client's exceptions.
    Version download_asset(const std::filesystem::path& assets_dir, const std::optional<Uuid>& asset_id = std::nullopt,
                           const std::optional<std::string>& version_name = std::nullopt,
                           const std::optional<std::string>& version_id = std::nullopt, bool overwrite = true,
                           bool download_dependencies = true, DownloadProgressReport* progress_report = nullptr);

    // The same on the caller's event loop, failures untranslated. `progress_report` must outlive it. When
    // one version fails, the others are told to stop, and the failure is raised once they have.
    boost::asio::awaitable<Version> download_asset_async(std::filesystem::path assets_dir,
                                                         std::optional<Uuid> asset_id = std::nullopt,
                                                         std::optional<std::string> version_name = std::nullopt,
                                                         std::optional<std::string> version_id = std::nullopt,
                                                         bool overwrite = true, bool download_dependencies = true,
                                                         DownloadProgressReport* progress_report = nullptr);

    // The versions that this one depends on, in the server's order.
    std::vector<Version> list_dependencies(const Uuid& asset_id, const std::string& version_name);

    // One version into its asset folder: index and ignore rules stored, local extras deleted when
    // overwriting, missing (and, when overwriting, differing) files transferred, SuiteInfo rewritten for
    // engine suites.
    boost::asio::awaitable<void> _download_version(Version version, std::filesystem::path assets_dir,
                                                   std::vector<Version> versions_to_download, bool overwrite,
                                                   DownloadProgressReport& progress_report,
                                                   std::shared_ptr<const DownloadStop> stop = nullptr);
    // Fetches the version's index and stores it in ".zev/index.json" of `folder`.
    Index _get_and_store_index(const Version& version, const std::filesystem::path& folder);
    // The ignore rules of `folder`: fetched from the server and stored when missing or `overwrite`.
    IgnoreRules _get_and_store_ignore_rules(const Index& index, const std::filesystem::path& folder, bool overwrite);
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
    // hides it; returns its path.
    static std::filesystem::path _ensure_zev_dir(const std::filesystem::path& folder);
    // ".zev/index.json": the index of the version the folder was last brought to.
    static std::filesystem::path _get_index_path(const std::filesystem::path& folder);
    // ".zevignore" of an asset folder.
    static std::filesystem::path _get_zev_ignore_path(const std::filesystem::path& folder);
    // Writes the rules to ".zevignore" (keeping the file's attributes when it exists) and hides it.
    static void _store_ignore_rules(const std::filesystem::path& folder, const IgnoreRules& ignore_rules);
    // ".zev/{folder name}.tar.gz": where an upload archive is built.
    static std::filesystem::path _get_tar_path(const std::filesystem::path& folder);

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
    Version find_version(const std::optional<Uuid>& asset_id, const std::optional<std::string>& version_name,
                         const std::optional<std::string>& version_id);

    std::shared_ptr<AssetManagerConfig> config_;
    std::shared_ptr<platform::http::Client> http_client_;
    AssetManagerClient client_;
    FileDownloader file_downloader_;
};

}  // namespace lumora::asset_manager
