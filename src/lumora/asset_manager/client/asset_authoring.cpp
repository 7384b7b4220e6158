// The operations of AssetManager that author assets: create, lock, unlock, save, save-and-publish, and
// the comparisons of a local folder with the server.
#include <algorithm>
#include <set>

#include "lumora/asset_manager/client/asset_manager.hpp"
#include "lumora/asset_manager/client/file_bytes.hpp"
#include "lumora/asset_manager/client/tar_archive.hpp"
#include "lumora/asset_manager/client/translate_exceptions.hpp"
#include "lumora/asset_manager/common/directory_name.hpp"
#include "lumora/asset_manager/common/exceptions.hpp"
#include "lumora/asset_manager/common/file_tree.hpp"
#include "lumora/asset_manager/common/service_logger.hpp"
#include "lumora/asset_manager/common/suite_info.hpp"
#include "lumora/asset_manager/common/uuid_text.hpp"
#include "platform/log/loggers.hpp"
#include "platform/system/utf8_path.hpp"

namespace lumora::asset_manager {
namespace fs = std::filesystem;
using platform::system::path_from_utf8;
using platform::system::path_to_utf8;
namespace {

// Deletes the upload archive when the upload ends, however it ends.
class UploadArchive {
public:
    explicit UploadArchive(fs::path path) : path_(std::move(path)) {}
    ~UploadArchive() {
        // The error_code overload keeps the destructor from throwing, which would end the program
        // if it ran while another exception unwinds. An archive that is already gone is no error
        // here either.
        std::error_code ignored;
        fs::remove(path_, ignored);
    }
    // A copy would be a second owner, and the first of the two to end would delete the archive
    // while the other still needs it.
    UploadArchive(const UploadArchive&) = delete;
    UploadArchive& operator=(const UploadArchive&) = delete;

private:
    fs::path path_;
};

// Tells the holder of `config` the size of an archive the server took.
void report_uploaded(const AssetManagerConfig& config, const fs::path& archive) {
    std::error_code error;
    // The size is read from disk, so the call has to come while the UploadArchive guard still
    // lives. On failure file_size returns the largest possible value, which is why the callback is
    // skipped when error is set.
    const auto size = fs::file_size(archive, error);
    if (config.on_bytes_uploaded && !error) config.on_bytes_uploaded(static_cast<std::size_t>(size));
}

// Turns an empty answer into an AssetManagerException whose text ends in `what`, so callers go on
// with a plain record and need no check of their own.
template <class Record>
Record required(std::optional<Record> record, const std::string& what) {
    if (!record) throw AssetManagerException("The server sent no " + what);
    return std::move(*record);
}

// The helper suites of an engine suite's SuiteInfo, each once in file order; none for other types.
std::vector<std::string> dependencies_of(AssetType asset_type, const fs::path& folder) {
    std::vector<std::string> names;
    if (asset_type != AssetType::QTE_SUITE) return names;
    // The linear search keeps the order of the file, which a set would lose: entries A, B, A give
    // A, B.
    for (std::string& name : get_helper_suite_names(folder)) {
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
    }
    return names;
}

std::vector<std::string> sorted(std::vector<std::string> texts) {
    std::sort(texts.begin(), texts.end());
    return texts;
}

// set_difference needs both inputs sorted the same way, which std::set guarantees. From {a, b, c}
// without {b} the result is {a, c}, itself sorted.
std::vector<std::string> sorted_difference(const std::set<std::string>& from, const std::set<std::string>& without) {
    std::vector<std::string> rest;
    std::set_difference(from.begin(), from.end(), without.begin(), without.end(), std::back_inserter(rest));
    return rest;
}

// The changes as creation would see them: it uploads regular files and links to them only, so a folder
// link, a link that leads nowhere or a special file is neither added nor modified; one standing at an
// indexed path counts as deleted.
Changes uploadable_changes(Changes changes, const fs::path& folder) {
    const auto uploadable = [&](const std::string& local_path) {
        return fs::is_regular_file(folder / path_from_utf8(local_path));
    };
    std::erase_if(changes.added, [&](const std::string& local_path) { return !uploadable(local_path); });
    // The predicate also moves entries: one that cannot be uploaded is copied to `deleted` before
    // it is erased from `modified`, so it is reported once and not lost. This works because
    // erase_if asks about each element exactly once.
    std::erase_if(changes.modified, [&](const IndexEntry& entry) {
        // An entry without a local path becomes "", which joined to the folder names the folder
        // itself. That is no regular file, so the entry ends up among the deleted ones.
        if (uploadable(entry.local_path.value_or(""))) return false;
        changes.deleted.push_back(entry);
        return true;
    });
    return changes;
}

}  // namespace

Asset AssetManager::require_asset(const Uuid& asset_id) {
    return required(get_asset(asset_id), "asset " + to_text(asset_id));
}

// Packs the files that the ignore rules let through. The archive goes to _get_tar_path(folder),
// the same path that the upload and its guard ask for later, so all of them must use the same
// folder.
void AssetManager::_create_tar(const fs::path& folder, const IgnoreRules& ignore_rules) {
    write_tar_gz(_get_tar_path(folder), folder, ignore_rules.get_noticed_files(folder));
}

// Packs added and modified files only. Deleted ones have no content to send; the server learns of
// them from the changes file that upload_changes writes beside the archive.
void AssetManager::_create_changes_tar(const fs::path& folder, const Changes& changes) {
    std::vector<std::string> local_paths = changes.added;
    for (const std::string& path : changes.modified_local_paths()) local_paths.push_back(path);
    write_tar_gz(_get_tar_path(folder), folder, local_paths);
}

Version AssetManager::create_asset(const fs::path& asset_dir, const IgnoreRules& ignore_rules,
                                   const std::string& version_name, AssetType asset_type,
                                   const std::optional<std::string>& asset_name_override, const Uuid& space_id) {
    return translate_exceptions([&] {
        // The folder and the name are both checked before the first write, so a refused call
        // leaves no bookkeeping folder, rules file or archive behind.
        if (!fs::is_directory(asset_dir)) throw AssetManagerException(path_to_utf8(asset_dir) + " is not a directory");
        const std::string asset_name = asset_name_override.value_or(path_to_utf8(_get_folder_name(asset_dir)));
        // An empty name passes the name rules but can name no folder.
        if (asset_name.empty() || !is_legal_directory_name(asset_name)) {
            throw IllegalAssetNameException(asset_name + " is not a legal directory name on all supported systems");
        }
        service_logger()->info("Creating asset {} in directory {}", asset_name, path_to_utf8(asset_dir));
        _ensure_zev_dir(asset_dir);
        _store_ignore_rules(asset_dir, ignore_rules);
        _create_tar(asset_dir, ignore_rules);
        // The lambda bounds the life of the archive guard: the archive is deleted once the upload
        // has ended, before the index is fetched, while the version outlives it. Reading the
        // dependencies inside it means that a SuiteInfo that cannot be read also removes the
        // archive.
        Version version = [&] {
            const UploadArchive archive(_get_tar_path(asset_dir));
            const std::vector<std::string> dependencies = dependencies_of(asset_type, asset_dir);
            Version created = required(client_.create_asset(asset_name, version_name, asset_type, dependencies,
                                                            _get_tar_path(asset_dir), space_id),
                                       "version of the new asset " + asset_name);
            // Reached only when the server returned a version, so a refused upload is not counted.
            report_uploaded(*config_, _get_tar_path(asset_dir));
            return created;
        }();
        service_logger()->info("Created asset {}, version URL={}", asset_name, version.url);
        // Stores the server's index of the new version as the local one. The asset folder exists
        // by now, so a failed fetch does not make _get_and_store_index remove it.
        _get_and_store_index(version, asset_dir);
        return version;
    });
}

Lock AssetManager::lock_asset(const Uuid& asset_id, const fs::path& assets_dir) {
    return translate_exceptions([&] {
        const Asset asset = require_asset(asset_id);
        const fs::path folder = _get_asset_dir(asset.name, assets_dir);
        service_logger()->info("Locking asset {} in {}", asset.name, path_to_utf8(folder));
        // The version URL is taken from the local folder, not from the server's latest version, so
        // the lock request states what this client holds.
        const std::string version_url = _get_current_client_version(folder);
        service_logger()->debug("Current client version URL is {}", version_url);
        return required(client_.lock_asset(asset_id, version_url), "lock of asset " + asset.name);
    });
}

void AssetManager::unlock_asset(const Uuid& asset_id, const fs::path& assets_dir) {
    translate_exceptions([&] {
        const Asset asset = require_asset(asset_id);
        const fs::path folder = _get_asset_dir(asset.name, assets_dir);
        service_logger()->info("Unlocking asset {} in {}", asset.name, path_to_utf8(assets_dir));
        // The unlock comes first: if it throws, the stored index stays as it was. Afterwards only
        // the index is brought to the latest version; no asset files are downloaded here.
        client_.unlock_asset(asset_id);
        _get_and_store_index(required(client_.get_latest_asset_version(asset_id), "latest version of " + asset.name),
                             folder);
    });
}

// Compares the folder with the server's latest version, asked for anew on each call, and not with
// the index stored locally.
Changes AssetManager::_calculate_changes(const Uuid& asset_id, const fs::path& folder) {
    const Version latest =
        required(client_.get_latest_asset_version(asset_id), "latest version of " + to_text(asset_id));
    const Index index = required(client_.get_index(asset_id, latest.name), "index of " + to_string(latest));
    // The final false means not to overwrite: an existing local rules file decides what is
    // ignored, even if the version has another. If there is none, the version's file is fetched
    // and written, so even a mere report can add a rules file to the folder.
    return uploadable_changes(index.find_changes(folder, _get_and_store_ignore_rules(index.get_ignore_rules_entry(),
                                                                                     index.version_url, folder, false)),
                              folder);
}

// The common end of both save operations. `upload` receives the paths of the changes file and the
// archive, in that order, and returns an optional version; an empty one becomes an exception.
template <class Upload>
Version AssetManager::upload_changes(const fs::path& folder, const Changes& changes, Upload&& upload) {
    // Writing through a link would overwrite the file it leads to, so a link at this place is
    // removed first.
    remove_if_link(_get_changes_path(folder));
    write_file_with(_get_changes_path(folder), [&](std::ostream& out) { changes.write_json(out); });
    _create_changes_tar(folder, changes);
    // As in create_asset, the guard ends with the lambda. It covers the archive alone; the changes
    // file stays in the folder after the upload.
    Version version = [&] {
        const UploadArchive archive(_get_tar_path(folder));
        Version saved = required(upload(_get_changes_path(folder), _get_tar_path(folder)), "saved version");
        report_uploaded(*config_, _get_tar_path(folder));
        return saved;
    }();
    // The local index is replaced only after the server has returned the saved version, so a
    // failed upload leaves the previous index in place.
    _get_and_store_index(version, folder);
    return version;
}

Version AssetManager::save_asset(const Uuid& asset_id, const fs::path& assets_dir) {
    return translate_exceptions([&] {
        const Asset asset = require_asset(asset_id);
        service_logger()->info("Saving changes to asset {} in {}", asset.name, path_to_utf8(assets_dir));
        const fs::path folder = _get_asset_dir(asset.name, assets_dir);
        const Changes changes = _calculate_changes(asset_id, folder);
        return upload_changes(folder, changes, [&](const fs::path& changes_path, const fs::path& tar_path) {
            return client_.save_asset(asset_id, changes_path, tar_path);
        });
    });
}

Version AssetManager::save_and_publish_new_asset_version(const Uuid& asset_id, const fs::path& assets_dir,
                                                         const std::string& version_name) {
    return translate_exceptions([&] {
        const Asset asset = require_asset(asset_id);
        service_logger()->info("Saving changes to asset {} in {}", asset.name, path_to_utf8(assets_dir));
        const fs::path folder = _get_asset_dir(asset.name, assets_dir);
        const std::string version_url = _get_current_client_version(folder);
        const Changes changes = _calculate_changes(asset_id, folder);
        // The asset type comes from the server's record, the helper suites from the local
        // SuiteInfo. Everything the request needs is gathered before upload_changes writes its
        // files.
        const std::vector<std::string> dependencies = dependencies_of(asset.asset_type, folder);
        return upload_changes(folder, changes, [&](const fs::path& changes_path, const fs::path& tar_path) {
            return client_.save_and_publish_new_asset_version(asset_id, version_url, version_name, dependencies,
                                                              changes_path, tar_path);
        });
    });
}

// Compares the dependencies the server lists for a version with the helper suites in the local
// SuiteInfo. If the server lists A and B and the file names B and C, then C is missing and A is
// extra.
AssetReport AssetManager::check_dependencies(const Uuid& asset_id, const std::string& version_name,
                                             const fs::path& assets_dir) {
    return translate_exceptions([&] {
        service_logger()->info("Checking dependencies for asset {}, version {}", to_text(asset_id), version_name);
        std::set<std::string> existing;
        for (const Version& dependency : client_.list_dependencies(asset_id, version_name)) {
            existing.insert(dependency.asset.name);
        }
        const Version version = required(client_.get_asset_version(asset_id, version_name),
                                         "version " + version_name + " of " + to_text(asset_id));
        // All four keys are present from the start, so an asset that is not an engine suite
        // returns its existing dependencies and three empty lists.
        AssetReport report = {{"existing_asset_dependencies", {existing.begin(), existing.end()}},
                              {"required_asset_dependencies", {}},
                              {"missing_asset_dependencies", {}},
                              {"extra_asset_dependencies", {}}};
        if (version.asset.asset_type != AssetType::QTE_SUITE) return report;
        // The name comes from the server and is about to be joined to assets_dir, so it must be a
        // single folder name that cannot lead elsewhere.
        if (!is_plain_folder_entry_name(version.asset.name)) {
            throw AssetManagerException("The asset name \"" + version.asset.name + "\" does not name a folder inside " +
                                        path_to_utf8(assets_dir));
        }
        const std::vector<std::string> names = get_helper_suite_names(assets_dir / path_from_utf8(version.asset.name));
        // Unlike in dependencies_of, the file order does not matter here; the set drops duplicates
        // and gives sorted_difference the sorted input it needs.
        const std::set<std::string> helpers(names.begin(), names.end());
        report["required_asset_dependencies"] = {helpers.begin(), helpers.end()};
        report["missing_asset_dependencies"] = sorted_difference(helpers, existing);
        report["extra_asset_dependencies"] = sorted_difference(existing, helpers);
        return report;
    });
}

AssetReport AssetManager::report_changes(const Uuid& asset_id, const fs::path& assets_dir) {
    return translate_exceptions([&] {
        const Asset asset = require_asset(asset_id);
        service_logger()->info("Reporting changes to asset {} in directory {}", asset.name, path_to_utf8(assets_dir));
        // Uses the same calculation as the save operations, so the report shows what a save would
        // send at this moment, including files listed as deleted because something that cannot be
        // uploaded stands in their place.
        const Changes changes = _calculate_changes(asset_id, _get_asset_dir(asset.name, assets_dir));
        return AssetReport{{"added", sorted(changes.added)},
                           {"deleted", sorted(changes.deleted_local_paths())},
                           {"modified", sorted(changes.modified_local_paths())}};
    });
}

}  // namespace lumora::asset_manager
