// Downloading asset versions with their dependencies into an assets folder.
#include <functional>
#include <iterator>
#include <set>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>

#include "lumora/asset_manager/client/asset_manager.hpp"
#include "lumora/asset_manager/client/file_bytes.hpp"
#include "lumora/asset_manager/client/target_path.hpp"
#include "lumora/asset_manager/client/task_group.hpp"
#include "lumora/asset_manager/client/translate_exceptions.hpp"
#include "lumora/asset_manager/common/directory_name.hpp"
#include "lumora/asset_manager/common/exceptions.hpp"
#include "lumora/asset_manager/common/file_tree.hpp"
#include "lumora/asset_manager/common/glob_match.hpp"
#include "lumora/asset_manager/common/service_logger.hpp"
#include "lumora/asset_manager/common/suite_info.hpp"
#include "platform/event_loop/co_spawn.hpp"
#include "platform/files/hidden_files.hpp"
#include "platform/files/links.hpp"
#include "platform/http/errors.hpp"
#include "platform/log/loggers.hpp"
#include "platform/system/utf8_path.hpp"

namespace lumora::asset_manager {
namespace asio = boost::asio;
namespace fs = std::filesystem;
using platform::system::path_from_utf8;
using platform::system::path_to_utf8;
namespace {

constexpr std::string_view SUITE_ROOT_PREFIX = "<Suite_Root>";
constexpr std::string_view SUITE_INFO_FILE_NAME = "SuiteInfo";

// Runs `step`; a request of it that times out or finds no connection ends the download of `what`.
template <class Step>
decltype(auto) timing_out_as(const std::string& what, Step&& step) {
    try {
        return std::forward<Step>(step)();
    } catch (const platform::http::TimeoutError&) {
        std::throw_with_nested(TimeoutException("Failed to download asset " + what + ". Timed out"));
    } catch (const platform::http::ConnectionError&) {
        std::throw_with_nested(TimeoutException("Failed to download asset " + what + ". Timed out"));
    }
}

const Uuid& asset_id_of(const Version& version) {
    if (!version.asset.id)
        throw AssetManagerException("The server sent " + to_string(version) + " without its asset ID");
    return *version.asset.id;
}

// Deletes a local file that the version lacks (a link itself, never what it leads to), and the folders up to
// (not including) the asset folder that this leaves empty. The walk enters no link, but a folder may have been
// swapped for one since.
void delete_added(const fs::path& folder, const std::string& local_path) {
    service_logger()->debug("Deleting {}", local_path);
    const fs::path relative = path_from_utf8(local_path).lexically_normal();
    if (const auto link = platform::files::first_link_below(folder, relative.parent_path())) {
        throw AssetManagerException("Not deleting " + local_path + ": " + path_to_utf8(*link) + " is a link");
    }
    fs::remove(folder / relative);
    for (fs::path parent = relative.parent_path(); !parent.empty(); parent = parent.parent_path()) {
        if (!fs::is_empty(folder / parent)) break;
        fs::remove(folder / parent);
    }
}

// Whether a local path lies in (or is) the client's bookkeeping folder.
bool is_bookkeeping_path(const fs::path& relative) {
    return !relative.empty() && match_glob_component(ZEV_DIR_NAME, path_to_utf8(*relative.begin()));
}

// The entries that server data may write: none in the bookkeeping folder (the client's own, whatever an
// index says) and none that the ignore rules exclude (the user's, such as an engine suite's results).
std::vector<IndexEntry> writable_entries(std::vector<IndexEntry> entries, const IgnoreRules& rules,
                                         const std::string& version_url) {
    std::erase_if(entries, [&](const IndexEntry& entry) {
        const fs::path relative = path_from_utf8(entry.local_path.value_or("")).lexically_normal();
        if (is_bookkeeping_path(relative)) {
            service_logger()->warn("Skipping {} of version {}: {} holds the client's own files", *entry.local_path,
                                   version_url, ZEV_DIR_NAME);
            return true;
        }
        if (!relative.empty() && rules.excludes(relative)) {
            service_logger()->debug("Skipping {}: the ignore rules exclude it", *entry.local_path);
            return true;
        }
        return false;
    });
    return entries;
}

// A folder standing where a file of the version goes is removed when it holds no files (only empty
// folders). One holding files that the sync keeps (ignored ones, or local ones when not overwriting) stays,
// and the entry is taken out of `entries`; returns the text of that failure, or none.
std::optional<std::string> clear_folders_in_the_way(const fs::path& folder, std::vector<IndexEntry>& entries) {
    std::vector<std::string> blocked;
    std::erase_if(entries, [&](const IndexEntry& entry) {
        fs::path target;
        try {
            target = target_inside(folder, entry.local_path);
        } catch (const AssetManagerException&) {
            return false;  // the transfer of the entry refuses it and says why
        }
        if (!is_real_directory(fs::directory_entry(target))) return false;
        if (scantree(target).empty()) {
            service_logger()->debug("Removing the empty folder {} to make room for a file", path_to_utf8(target));
            fs::remove_all(target);
            return false;
        }
        service_logger()->error(
            "Cannot put the file {} in place: the folder {} stands there and holds files that are kept",
            *entry.local_path, path_to_utf8(target));
        blocked.push_back(path_to_utf8(target));
        return true;
    });
    if (blocked.empty()) return std::nullopt;
    std::string paths;
    for (const std::string& path : blocked) paths += (paths.empty() ? "" : ", ") + path;
    return "Folders stand where files of the version go and hold files that are kept: " + paths;
}

}  // namespace

Version AssetManager::download_asset(const fs::path& assets_dir, const std::optional<Uuid>& asset_id,
                                     const std::optional<std::string>& version_name,
                                     const std::optional<std::string>& version_id, bool overwrite,
                                     bool download_dependencies, DownloadProgressReport* progress_report,
                                     std::stop_token stop) {
    return translate_exceptions([&] {
        asio::io_context loop;
        std::optional<Version> version;
        std::exception_ptr failure;
        asio::co_spawn(
            loop,
            [&]() -> asio::awaitable<void> {
                version.emplace(co_await download_asset_async(assets_dir, asset_id, version_name, version_id, overwrite,
                                                              download_dependencies, progress_report, stop));
            },
            [&](std::exception_ptr error) { failure = error; });
        loop.run();
        try {
            if (failure) std::rethrow_exception(failure);
        } catch (const std::system_error& error) {
            if (error.code() != std::errc::timed_out) throw;
            std::throw_with_nested(TimeoutException("Failed to download asset. Timed out"));
        }
        return std::move(*version);
    });
}

Version AssetManager::find_version(const std::optional<Uuid>& asset_id, const std::optional<std::string>& version_name,
                                   const std::optional<std::string>& version_id) {
    if (!version_id && !asset_id) throw std::invalid_argument("asset_id and version_id cannot both be None");
    const std::string what = asset_id ? to_text(*asset_id) : "with version ID " + *version_id;
    std::optional<Version> version = timing_out_as(what, [&] {
        if (version_id) return client_.get_asset_version_by_id(*version_id);
        if (!version_name) return client_.get_latest_asset_version(*asset_id);
        return client_.get_asset_version(*asset_id, *version_name);
    });
    if (!version) throw AssetManagerException("The server sent no version for asset " + what);
    return std::move(*version);
}

asio::awaitable<Version> AssetManager::download_asset_async(fs::path assets_dir, std::optional<Uuid> asset_id,
                                                            std::optional<std::string> version_name,
                                                            std::optional<std::string> version_id, bool overwrite,
                                                            bool download_dependencies,
                                                            DownloadProgressReport* progress_report,
                                                            std::stop_token stop_asked) {
    DownloadProgressReport plain_report;
    DownloadProgressReport& report = progress_report ? *progress_report : plain_report;
    Version version = find_version(asset_id, version_name, version_id);
    std::vector<Version> versions = {version};
    if (download_dependencies) {
        for (Version& dependency : list_dependencies(asset_id_of(version), version.name)) {
            versions.push_back(std::move(dependency));
        }
    }
    report.on_start(versions);
    std::stop_source stop;
    // The caller's stop ends the versions as a failed one does.
    const std::stop_callback forward_stop(stop_asked, [stop]() mutable { stop.request_stop(); });
    // Kept out of one full-expression with the co_await: GCC 12 destroys such temporaries twice.
    const asio::any_io_executor executor = co_await asio::this_coro::executor;
    std::function<void()> stop_all = [stop]() mutable { stop.request_stop(); };
    TaskGroup tasks(executor, std::move(stop_all));
    for (const Version& each : versions) {
        tasks.spawn(_download_version(each, assets_dir, versions, overwrite, report, stop.get_token()));
    }
    co_await tasks.wait();
    // A version stopped before it began ends without a failure of its own.
    if (stop_asked.stop_requested())
        throw AssetManagerException("The download of " + to_string(version) + " was stopped");
    co_return version;
}

asio::awaitable<void> AssetManager::_download_version(Version version, fs::path assets_dir,
                                                      std::vector<Version> versions_to_download, bool overwrite,
                                                      DownloadProgressReport& progress_report, std::stop_token stop) {
    if (stop.stop_requested()) co_return;
    service_logger()->info("Downloading asset {} into {}", version.asset.name, path_to_utf8(assets_dir));
    progress_report.on_start_download_version(version);
    if (!is_plain_folder_entry_name(version.asset.name)) {
        throw AssetManagerException("The asset name \"" + version.asset.name + "\" does not name a folder inside " +
                                    path_to_utf8(assets_dir));
    }
    const fs::path folder = assets_dir / path_from_utf8(version.asset.name);
    // Its walk would list, and the sync delete, whatever the link leads to.
    if (platform::files::is_link(folder)) {
        throw AssetManagerException("The asset folder " + path_to_utf8(folder) +
                                    " is a link: nothing is synchronised through it");
    }

    auto [index, ignore_rules] = timing_out_as(version.asset.name, [&] {
        service_logger()->debug("Version URL is {}", version.url);
        Index index = _get_and_store_index(version, folder);
        service_logger()->debug("Index version URL is {}", index.version_url);
        IgnoreRules rules = _get_and_store_ignore_rules(index, folder, true);
        return std::pair{std::move(index), std::move(rules)};
    });
    // The comparison takes over every entry the sync still needs, so a large version's list is held once.
    FolderComparison comparison = std::move(index).compare_folder(folder, ignore_rules);
    Changes& changes = comparison.changes;

    std::vector<IndexEntry> to_transfer;
    if (overwrite) {
        for (const std::string& added : changes.added) delete_added(folder, added);
        to_transfer = std::move(changes.modified);
        // The comparison follows links, so a link whose target matches passes for the file. Its place gets the
        // version's own file, so that nothing later (the SuiteInfo rewrite) writes through it.
        to_transfer.insert(to_transfer.end(), std::make_move_iterator(comparison.linked.begin()),
                           std::make_move_iterator(comparison.linked.end()));
    }
    to_transfer.insert(to_transfer.end(), std::make_move_iterator(changes.deleted.begin()),
                       std::make_move_iterator(changes.deleted.end()));
    to_transfer = writable_entries(std::move(to_transfer), ignore_rules, version.url);
    const std::optional<std::string> blocked = clear_folders_in_the_way(folder, to_transfer);
    co_await file_downloader_.download_files(std::move(to_transfer), folder, progress_report, stop);
    if (blocked) throw AssetManagerException(*blocked);

    progress_report.on_end_download_version(version);
    if (version.asset.asset_type == AssetType::QTE_SUITE) {
        _update_qte_suite_info(assets_dir, folder / SUITE_INFO_FILE_NAME, versions_to_download);
    }
}

Index AssetManager::_get_and_store_index(const Version& version, const fs::path& folder) {
    std::optional<Index> index = client_.get_index(asset_id_of(version), version.name);
    if (!index) throw AssetManagerException("The server sent no index for " + to_string(version));
    if (index->version_url != version.url) {
        throw AssetManagerException("The index the server sent for " + to_string(version) + " describes " +
                                    index->version_url + " instead of " + version.url);
    }
    const fs::path zev_dir = _ensure_zev_dir(folder);
    service_logger()->debug("Storing index.json for version {} in {}", version.url, path_to_utf8(zev_dir));
    write_file_with(_get_index_path(folder), [&](std::ostream& out) { index->write_json(out); });
    return std::move(*index);
}

IgnoreRules AssetManager::_get_and_store_ignore_rules(const Index& index, const fs::path& folder, bool overwrite) {
    const fs::path path = _get_zev_ignore_path(folder);
    std::string bytes;
    if (!index.get_ignore_rules_entry()) {
        // Every index this client makes lists the file; for one that does not, the local rules stand.
        service_logger()->warn("The index of {} lists no {}", index.version_url, ZEV_IGNORE_FILE_NAME);
        if (fs::exists(path)) bytes = read_file_bytes(path);
    } else if (overwrite || !fs::exists(path)) {
        bytes = file_downloader_.get_ignore_rules(index);
        write_file_bytes(path, bytes);
        platform::files::hide_file_or_dir(path);
    } else {
        bytes = read_file_bytes(path);
    }
    std::istringstream text(bytes);
    return read_zev_ignore(text);
}

void AssetManager::_update_qte_suite_info(const fs::path& assets_dir, const fs::path& suite_info_file_path,
                                          const std::vector<Version>& versions_to_download) {
    if (platform::files::is_link(suite_info_file_path)) {
        throw AssetManagerException(path_to_utf8(suite_info_file_path) +
                                    " is a link: a downloaded suite's SuiteInfo is not rewritten through it");
    }
    SuiteInfoModifier modifier(ReadWriteSuiteInfo(suite_info_file_path).get_suite_info_dict());
    std::set<std::string> names;
    for (const Version& version : versions_to_download) names.insert(version.asset.name);
    const auto redirect = [&](std::vector<std::string> paths) {
        for (std::string& path : paths) {
            const std::string final_component = path_to_utf8(path_from_utf8(path).filename());
            if (!path.starts_with(SUITE_ROOT_PREFIX) && names.contains(final_component)) {
                path = path_to_utf8(assets_dir / path_from_utf8(final_component));
            }
        }
        return paths;
    };
    modifier.update_help_suite_paths(suite_info_file_path, redirect(modifier.get_helper_suites()),
                                     redirect(modifier.get_helped_suites()));
}

}  // namespace lumora::asset_manager
