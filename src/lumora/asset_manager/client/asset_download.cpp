// Downloading asset versions with their dependencies into an assets folder.
#include <functional>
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
#include "lumora/asset_manager/common/spooled_index.hpp"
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

// Whether server data may write the entry: not in the bookkeeping folder (the client's own, whatever an index
// says) and not where the ignore rules exclude (the user's, such as an engine suite's results).
bool is_writable_entry(const IndexEntry& entry, const IgnoreRules& rules, const std::string& version_url) {
    const fs::path relative = path_from_utf8(entry.local_path.value_or("")).lexically_normal();
    if (is_bookkeeping_path(relative)) {
        service_logger()->warn("Skipping {} of version {}: {} holds the client's own files", *entry.local_path,
                               version_url, ZEV_DIR_NAME);
        return false;
    }
    if (!relative.empty() && rules.excludes(relative)) {
        service_logger()->debug("Skipping {}: the ignore rules exclude it", *entry.local_path);
        return false;
    }
    return true;
}

// A folder standing where the entry's file goes is removed when it holds no files (only empty folders). One
// holding files that the sync keeps (ignored ones, or local ones when not overwriting) stays: false, and its
// path is added to `blocked`.
bool clear_folder_in_the_way(const fs::path& folder, const IndexEntry& entry, std::vector<std::string>& blocked) {
    fs::path target;
    try {
        target = target_inside(folder, entry.local_path);
    } catch (const AssetManagerException&) {
        return true;  // the transfer of the entry refuses it and says why
    }
    if (!is_real_directory(fs::directory_entry(target))) return true;
    if (scantree(target).empty()) {
        service_logger()->debug("Removing the empty folder {} to make room for a file", path_to_utf8(target));
        fs::remove_all(target);
        return true;
    }
    service_logger()->error("Cannot put the file {} in place: the folder {} stands there and holds files that are kept",
                            *entry.local_path, path_to_utf8(target));
    blocked.push_back(path_to_utf8(target));
    return false;
}

// Which entries of a compared version a download transfers: every missing one, and when overwriting the
// modified and linked ones too (the comparison follows links, so a link whose target matches passes for the
// file: its place gets the version's own file, so that nothing later, the SuiteInfo rewrite, writes through
// it). Those that server data may not write or that a kept folder blocks are left out. Marks the others in
// `states` as missing (transferred after the rest) or modified (first), the rest as same; returns their count.
std::size_t plan_transfers(const SpooledIndex& index, std::vector<EntryState>& states, bool overwrite,
                           const fs::path& folder, const IgnoreRules& rules, std::vector<std::string>& blocked) {
    std::size_t count = 0;
    SpooledIndex::Reader reader(index);
    while (auto next = reader.next()) {
        EntryState& state = states[next->first];
        const bool replaced = overwrite && (state == EntryState::modified || state == EntryState::linked);
        const bool wanted = state == EntryState::missing || replaced;
        if (wanted && is_writable_entry(next->second, rules, index.version_url()) &&
            clear_folder_in_the_way(folder, next->second, blocked)) {
            state = replaced ? EntryState::modified : EntryState::missing;
            ++count;
        } else {
            state = EntryState::same;
        }
    }
    return count;
}

// The planned transfers, read from the index as they start: first the modified entries, then the missing ones.
FileDownloader::EntrySource planned_transfers(const SpooledIndex& index, std::vector<EntryState> states) {
    struct Source {
        Source(const SpooledIndex& index, std::vector<EntryState> states)
            : index(index), states(std::move(states)), reader(std::in_place, index) {}
        const SpooledIndex& index;
        std::vector<EntryState> states;
        std::optional<SpooledIndex::Reader> reader;
        EntryState taking = EntryState::modified;
    };
    auto source = std::make_shared<Source>(index, std::move(states));
    return [source]() -> std::optional<IndexEntry> {
        for (;;) {
            while (auto next = source->reader->next()) {
                if (source->states[next->first] == source->taking) return std::move(next->second);
            }
            if (source->taking == EntryState::missing) return std::nullopt;
            source->taking = EntryState::missing;
            source->reader.emplace(source->index);
        }
    };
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
        SpooledIndex index = _get_and_store_index(version, folder);
        service_logger()->debug("Index version URL is {}", index.version_url());
        IgnoreRules rules = _get_and_store_ignore_rules(index.ignore_rules_entry(), index.version_url(), folder, true);
        return std::pair{std::move(index), std::move(rules)};
    });
    SpooledComparison comparison = index.compare_folder(folder, ignore_rules);
    if (overwrite) {
        for (const std::string& added : comparison.added) delete_added(folder, added);
    }
    std::vector<std::string> blocked;
    const std::size_t count = plan_transfers(index, comparison.states, overwrite, folder, ignore_rules, blocked);
    co_await file_downloader_.download_files(planned_transfers(index, std::move(comparison.states)), count, folder,
                                             progress_report, stop);
    if (!blocked.empty()) {
        std::string paths;
        for (const std::string& path : blocked) paths += (paths.empty() ? "" : ", ") + path;
        throw AssetManagerException("Folders stand where files of the version go and hold files that are kept: " +
                                    paths);
    }

    progress_report.on_end_download_version(version);
    if (version.asset.asset_type == AssetType::QTE_SUITE) {
        _update_qte_suite_info(assets_dir, folder / SUITE_INFO_FILE_NAME, versions_to_download);
    }
}

SpooledIndex AssetManager::_get_and_store_index(const Version& version, const fs::path& folder) {
    // The index is received into ".zev"; when it cannot be taken, an asset folder made for it goes again.
    const bool folder_existed = fs::exists(fs::symlink_status(folder));
    const fs::path zev_dir = _ensure_zev_dir(folder);
    std::optional<SpooledIndex> index;
    try {
        index = client_.get_spooled_index(asset_id_of(version), version.name, zev_dir);
        if (!index) throw AssetManagerException("The server sent no index for " + to_string(version));
        if (index->version_url() != version.url) {
            throw AssetManagerException("The index the server sent for " + to_string(version) + " describes " +
                                        index->version_url() + " instead of " + version.url);
        }
    } catch (...) {
        index.reset();
        std::error_code ignored;
        if (!folder_existed) fs::remove_all(folder, ignored);
        throw;
    }
    service_logger()->debug("Storing index.json for version {} in {}", version.url, path_to_utf8(zev_dir));
    write_file_with(_get_index_path(folder), [&](std::ostream& out) { index->write_json(out); });
    return std::move(*index);
}

IgnoreRules AssetManager::_get_and_store_ignore_rules(const std::optional<IndexEntry>& rules_entry,
                                                      const std::string& version_url, const fs::path& folder,
                                                      bool overwrite) {
    const fs::path path = _get_zev_ignore_path(folder);
    std::string bytes;
    if (!rules_entry) {
        // Every index this client makes lists the file; for one that does not, the local rules stand.
        service_logger()->warn("The index of {} lists no {}", version_url, ZEV_IGNORE_FILE_NAME);
        if (fs::exists(path)) bytes = read_file_bytes(path);
    } else if (overwrite || !fs::exists(path)) {
        bytes = file_downloader_.get_ignore_rules(rules_entry, version_url);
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
