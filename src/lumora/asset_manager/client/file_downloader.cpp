/*
 * Transfers index entries over HTTP into files on disk. download_files makes one client and starts
 * a limited number of worker coroutines, which pull entries from a common queue; _download_file
 * streams each body into a DownloadedFile and commits it. A failed file is logged and counted, and
 * the count makes the call fail at the end, while a stop travels as DownloadStopped and is not
 * counted. The queue has no lock, so its workers must not run in parallel on several threads.
 */
#include "lumora/asset_manager/client/file_downloader.hpp"

#include <algorithm>

#include <boost/asio/this_coro.hpp>

#include "lumora/asset_manager/client/downloaded_file.hpp"
#include "lumora/asset_manager/client/http_errors.hpp"
#include "lumora/asset_manager/client/target_path.hpp"
#include "lumora/asset_manager/client/task_group.hpp"
#include "lumora/asset_manager/common/exceptions.hpp"
#include "lumora/utils/deferred_ssl_context.hpp"
#include "platform/http/errors.hpp"
#include "platform/http/plain_transport.hpp"
#include "platform/http/retry.hpp"
#include "platform/log/loggers.hpp"

namespace lumora::asset_manager {
namespace asio = boost::asio;
namespace http = platform::http;
namespace {

// Characters that stand in a URL path as they are; everything else of a remote path is escaped, so a
// file name holding "%", "?", "#" or a space is fetched as named.
constexpr std::string_view URL_PATH_SAFE = "/!$&'()*+,;=:@";

// Keeps a stop apart from a failed transfer. It is a std::exception too, so its handlers must
// stand before the general ones.
class DownloadStopped : public std::runtime_error {
public:
    DownloadStopped() : std::runtime_error("the download was stopped") {}
};

void throw_if_stopped(const std::stop_token& stop) {
    if (stop.stop_requested()) throw DownloadStopped();
}

// The wait between repetitions of a busy transfer, so that a stopped download does not sit out a back-off
// of up to 30 seconds.
asio::awaitable<void> sleep_unless_stopped(http::Seconds delay, std::stop_token stop) {
    const bool slept = co_await http::async_sleep_unless_stopped(delay, stop);
    // Throwing, rather than returning early, keeps the retrying transport from sending the request
    // once more.
    if (!slept) throw DownloadStopped();
}

http::Headers header_fields(const std::map<std::string, std::string>& headers) {
    http::Headers fields;
    for (const auto& [name, value] : headers) fields.set(name, value);
    return fields;
}

}  // namespace

// The entries of one download_files call, handed out in order to its workers.
struct FileDownloader::Queue {
    // The source, path and stop token are parameters of download_files, held in its coroutine
    // frame; the references stay valid because it waits for the workers before it ends.
    EntrySource& next_entry;
    const std::filesystem::path& target_path;
    DownloadProgressReport& progress_report;
    const std::stop_token& stop;
    int failed = 0;
};

// tls_ is built from config_, since the parameter has been moved from by then; this relies on
// config_ being declared before tls_.
FileDownloader::FileDownloader(std::shared_ptr<const AssetManagerConfig> config,
                               std::shared_ptr<http::HttpClient> http_client)
    : config_(std::move(config)),
      http_client_(std::move(http_client)),
      tls_(utils::ssl_context_when_needed(config_->verify_ssl_cert, config_->ssl_certificate)) {}

std::string FileDownloader::assets_url() const { return config_->base_url() + "/assets"; }

std::string FileDownloader::get_ignore_rules(const std::optional<IndexEntry>& entry, const std::string& version_url) {
    if (!entry || !entry->remote_path) {
        throw AssetManagerException("The index of " + version_url + " lists no " + std::string(ZEV_IGNORE_FILE_NAME));
    }
    http::Request request;
    // assets_url() ends without a slash, so the remote path brings its own: "/a b#1.txt" is
    // requested as "/assets/a%20b%231.txt" below the base URL.
    request.url = assets_url() + percent_encode(*entry->remote_path, URL_PATH_SAFE);
    const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(config_->rest_timeout);
    request.timeout = http::Timeout{limit, limit, std::nullopt};
    http::Response response = send_request(*http_client_, std::move(request));
    // Comes before the body is used, so an error page is never returned as ignore rules.
    raise_for_status(response);
    return std::move(response.body);
}

// Made anew for each download_files call, because the stop token is built into both the transport
// and its retry wait.
http::AsyncHttpClient FileDownloader::make_transfer_client(const std::stop_token& stop) const {
    http::TransportOptions options;
    options.cancel = stop;
    options.tls = tls_;
    options.max_host_connections = config_->max_connections;
    http::RetryPolicy policy;
    policy.total = 4;
    policy.methods = {"GET"};
    policy.statuses = {429, 503};
    // A body may already have gone partly to disk; such a transfer fails rather than being repeated.
    policy.retry_failures = false;
    policy.backoff_factor = http::Seconds(1);
    policy.backoff_max = http::Seconds(30);
    policy.jitter = http::Seconds(1);
    // The lambda copies the token: `stop` is a reference here, and the transport leaves this
    // function inside the client.
    auto transport = std::make_shared<http::AsyncRetryingTransport>(
        http::make_plain_async_transport(std::move(options)), std::move(policy),
        [stop](http::Seconds delay) { return sleep_unless_stopped(delay, stop); });
    http::HttpClientSettings settings;
    settings.headers = header_fields(config_->extra_headers);
    // A silence as long as the whole limit never ends a transfer sooner, and has each transfer look at its
    // stop every second, so a stopped download ends without waiting for answers.
    const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(config_->download_timeout);
    settings.timeout = http::Timeout{std::nullopt, limit, limit};
    return http::AsyncHttpClient(std::move(settings), std::move(transport));
}

asio::awaitable<void> FileDownloader::download_files(EntrySource next_entry, std::size_t count,
                                                     std::filesystem::path target_path,
                                                     DownloadProgressReport& progress_report, std::stop_token stop) {
    // Reported for an empty version as well, so the counts of the previous one do not linger.
    progress_report.on_start_download_files(static_cast<int>(count));
    if (count == 0) co_return;
    http::AsyncHttpClient client = make_transfer_client(stop);
    Queue queue{next_entry, target_path, progress_report, stop};
    TaskGroup workers(co_await asio::this_coro::executor);
    // 3 files with max_connections 8 start 3 workers; 100 files with max_connections 0 start 1,
    // because without workers nothing would be transferred and the call would still succeed.
    const std::size_t worker_count = std::min<std::size_t>(count, std::max(1, config_->max_connections));
    for (std::size_t i = 0; i < worker_count; ++i) workers.spawn(transfer_worker(client, queue));
    // The workers use `client` and `queue` by reference, so all of them must have ended before the
    // client is closed.
    co_await workers.wait();
    co_await client.aclose();
    // A stopped version is not complete, whatever its transfers did.
    throw_if_stopped(stop);
    // Looked at after the stop, so a stopped download is reported as stopped even when some files
    // had failed before.
    if (queue.failed > 0) {
        throw AssetManagerException("Failed to download " + std::to_string(queue.failed) +
                                    " files, see log for details");
    }
}

asio::awaitable<void> FileDownloader::transfer_worker(http::AsyncHttpClient& client, Queue& queue) {
    while (!queue.stop.stop_requested()) {
        // Outside the try block on purpose of accounting: a failure of the source is no failed
        // file, and it ends this worker instead of being counted.
        const std::optional<IndexEntry> entry = queue.next_entry();
        if (!entry) co_return;
        try {
            co_await _download_file(client, *entry, queue.target_path, queue.progress_report);
        } catch (const DownloadStopped&) {
            co_return;
        } catch (const std::exception&) {
            // _download_file has already logged its transfer errors; here they are only counted,
            // and the worker goes on with the next entry.
            ++queue.failed;
        }
    }
}

asio::awaitable<void> FileDownloader::_download_file(http::AsyncHttpClient& client, const IndexEntry& entry,
                                                     const std::filesystem::path& target_path,
                                                     DownloadProgressReport& progress_report) {
    const std::string url = assets_url() + percent_encode(entry.remote_path.value_or(""), URL_PATH_SAFE);
    const auto root = platform::log::root_logger();
    bool logged = false;
    try {
        // Declared inside the try block, so an exception destroys it, and with it the temporary
        // file, before a handler runs. Errors in building the target path are logged and counted
        // like transfer errors.
        DownloadedFile file(target_inside(target_path, entry.local_path), entry.size, entry.checksum, url);
        http::Request request;
        request.url = url;
        // The sink refers to `file`, which outlives the awaited send. The write comes first, so a
        // chunk that it refuses is not reported to on_bytes_downloaded.
        request.sink = [&file, this](std::string_view chunk) {
            file.write(chunk);
            if (config_->on_bytes_downloaded) config_->on_bytes_downloaded(chunk.size());
        };
        const http::Response response = co_await client.send(std::move(request));
        // Checked before commit, so an error answer that got this far is reported by its status
        // and its body cannot become the target.
        if (response.status >= 400) {
            const std::string message = "Error downloading " + url +
                                        ": status code: " + std::to_string(response.status);
            root->error("{}", message);
            // The exception thrown next lands in the general handler below, which would log it a
            // second time without this flag.
            logged = true;
            throw AssetManagerException(message);
        }
        file.commit();
    } catch (const DownloadStopped&) {
        throw;
    } catch (const http::Cancelled&) {
        // A cancelled request and an interrupted retry wait thus reach transfer_worker as the same
        // type.
        throw DownloadStopped();
    } catch (const std::exception&) {
        if (!logged) {
            platform::log::log_exception(*root, spdlog::level::err,
                                         "Error downloading " + url + " as " +
                                             entry.local_path.value_or("(no local path)"));
        }
        throw;
    }
    // Reached only after a successful commit. An exception from the report is not logged here, but
    // transfer_worker still counts the file as failed.
    progress_report.on_file_downloaded(entry.local_path.value_or(""));
}

}  // namespace lumora::asset_manager
