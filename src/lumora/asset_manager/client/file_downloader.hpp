#pragma once
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "lumora/asset_manager/client/asset_manager_config.hpp"
#include "lumora/asset_manager/client/download_progress_report.hpp"
#include "lumora/asset_manager/common/index.hpp"
#include "platform/event_loop/awaitable.hpp"
#include "platform/http/http_client.hpp"
#include "platform/http/tls.hpp"

namespace lumora::asset_manager {

// Transfers the files of a version from the server's file store (below `assets_url`, at each file's
// remote path). File transfers carry `extra_headers` and no bearer token.
class FileDownloader {
public:
    FileDownloader(std::shared_ptr<const AssetManagerConfig> config,
                   std::shared_ptr<platform::http::HttpClient> http_client);

    // "{base_url}/assets".
    std::string assets_url() const;

    // The bytes of the asset's ignore-rules file, named by the index entry `rules_entry` of the version at
    // `version_url`, through the shared client. AssetManagerException when the index lists no ".zevignore";
    // HTTPError for a status of 400 or above.
    std::string get_ignore_rules(const std::optional<IndexEntry>& rules_entry, const std::string& version_url);

    // Hands out the entries to transfer one at a time, none after the last.
    using EntrySource = std::function<std::optional<IndexEntry>()>;

    // Transfers the `count` entries of `next_entry` into `target_path` over one connection pool of its own (at
    // most `max_connections` at once; answers 429 and 503 are retried with growing waits); an entry is taken
    // when a transfer can start, so only the running ones are held. Every transfer runs to its end even when
    // others fail; then AssetManagerException "Failed to download {} files, see log for details" if any
    // failed. Once `stop` is requested, transfers not yet started are skipped, running ones end within about
    // a second (answer or not), and the call fails rather than report them complete. A failure of the source
    // ends the call with it once the running transfers have ended.
    boost::asio::awaitable<void> download_files(EntrySource next_entry, std::size_t count,
                                                std::filesystem::path target_path,
                                                DownloadProgressReport& progress_report, std::stop_token stop = {});

    // One transfer, verified against the entry's size and checksum before it replaces the target.
    boost::asio::awaitable<void> _download_file(platform::http::AsyncHttpClient& client, const IndexEntry& entry,
                                                const std::filesystem::path& target_path,
                                                DownloadProgressReport& progress_report);

private:
    struct Queue;
    boost::asio::awaitable<void> transfer_worker(platform::http::AsyncHttpClient& client, Queue& queue);
    platform::http::AsyncHttpClient make_transfer_client(const std::stop_token& stop) const;

    std::shared_ptr<const AssetManagerConfig> config_;
    std::shared_ptr<platform::http::HttpClient> http_client_;
    // Shared by the downloads of this object: built by the first TLS connection.
    platform::http::TlsSetting tls_;
};

}  // namespace lumora::asset_manager
