// The operations of AssetManager on the local asset folder and its bookkeeping files.
#include <fstream>
#include <iterator>

#include "lumora/asset_manager/client/asset_manager.hpp"
#include "lumora/asset_manager/common/directory_name.hpp"
#include "lumora/asset_manager/common/exceptions.hpp"
#include "lumora/asset_manager/common/file_writing.hpp"
#include "lumora/asset_manager/common/service_logger.hpp"
#include "platform/files/hidden_files.hpp"
#include "platform/files/links.hpp"
#include "platform/log/loggers.hpp"
#include "platform/system/utf8_path.hpp"

namespace lumora::asset_manager {
using platform::system::path_from_utf8;
namespace {

// Binary mode hands the bytes to Index::parse as they are on disk. A failure to open is an
// AssetManagerException naming the path; what the parser throws leaves here unchanged and is dealt
// with in _get_index.
Index read_index(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw AssetManagerException("Cannot open the index file " + path.string());
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) throw AssetManagerException("Cannot read the index file " + path.string());
    return Index::parse(text);
}

}  // namespace

std::filesystem::path AssetManager::_get_asset_dir(const std::string& asset_name,
                                                   const std::filesystem::path& assets_dir) {
    // Joining drops assets_dir when the right-hand path is absolute, so the join alone does not
    // keep the result below that folder. The name is tested first, and the file system is asked
    // only about names that pass.
    const std::filesystem::path asset_dir = assets_dir / path_from_utf8(asset_name);
    if (!is_plain_folder_entry_name(asset_name) || !std::filesystem::is_directory(asset_dir)) {
        throw AssetManagerException(asset_dir.string() + " is not a directory");
    }
    return asset_dir;
}

std::filesystem::path AssetManager::_get_zev_dir(const std::filesystem::path& folder) { return folder / ZEV_DIR_NAME; }

// On return the folder exists and is not a link. It is hidden only when it is made here, so the
// attributes of a folder that was already there stay as they are.
std::filesystem::path AssetManager::_ensure_zev_dir(const std::filesystem::path& folder) {
    const std::filesystem::path zev_dir = _get_zev_dir(folder);
    // A link in its place would put the client's files wherever it leads: it makes way for a real folder.
    if (platform::files::is_link(zev_dir)) std::filesystem::remove(zev_dir);
    // exists() follows links, so this test has to come after the link's removal: a link to an
    // existing folder would otherwise pass for the folder itself.
    if (!std::filesystem::exists(zev_dir)) {
        std::filesystem::create_directories(zev_dir);
        platform::files::hide_file_or_dir(zev_dir);
    }
    return zev_dir;
}

std::filesystem::path AssetManager::_get_index_path(const std::filesystem::path& folder) {
    return _get_zev_dir(folder) / INDEX_FILE_NAME;
}

std::filesystem::path AssetManager::_get_zev_ignore_path(const std::filesystem::path& folder) {
    return folder / ZEV_IGNORE_FILE_NAME;
}

void AssetManager::_store_ignore_rules(const std::filesystem::path& folder, const IgnoreRules& ignore_rules) {
    const std::filesystem::path path = _get_zev_ignore_path(folder);
    {
        std::fstream file = open_file_for_writing(path);
        write_zev_ignore(ignore_rules, file);
        // Buffered text may reach the disk only at close, so the stream is closed by hand and
        // tested afterwards; its destructor would swallow a failure at that point.
        file.close();
        if (!file) {
            throw std::filesystem::filesystem_error("cannot write the ignore rules", path,
                                                    std::make_error_code(std::errc::io_error));
        }
    }
    // Runs once the stream is closed and only after a successful write, since a failure above
    // leaves by exception.
    platform::files::hide_file_or_dir(path);
}

// The folder's own name, also for paths that do not end in it. With "/w/car" as the current
// folder, "." becomes "/w/car/." and then "/w/car/", which has no filename, so the parent "/w/car"
// yields "car". A file system root yields an empty name.
std::filesystem::path AssetManager::_get_folder_name(const std::filesystem::path& folder) {
    std::filesystem::path normal = std::filesystem::absolute(folder).lexically_normal();
    if (!normal.has_filename()) normal = normal.parent_path();
    return normal.filename();
}

std::filesystem::path AssetManager::_get_changes_path(const std::filesystem::path& folder) {
    return _get_zev_dir(folder) / CHANGES_FILE_NAME;
}

std::filesystem::path AssetManager::_get_tar_path(const std::filesystem::path& folder) {
    std::filesystem::path archive = _get_folder_name(folder);
    // += appends to the name itself, where / would start a new component and replace_extension
    // would cut at the last dot: "car.v2" becomes "car.v2.tar.gz".
    archive += ".tar.gz";
    return _get_zev_dir(folder) / archive;
}

// A folder without the bookkeeping directory and one that only lacks the index get different
// messages. Failures to load the index all leave as AssetManagerException, which
// get_current_version relies on.
Index AssetManager::_get_index(const std::filesystem::path& folder) {
    if (!std::filesystem::exists(_get_zev_dir(folder))) {
        throw AssetManagerException("Invalid asset path: " + folder.string());
    }
    const std::filesystem::path index_path = _get_index_path(folder);
    if (!std::filesystem::exists(index_path)) {
        throw AssetManagerException("No index found in path " + folder.string());
    }
    service_logger()->debug("Loading index from {}", index_path.string());
    try {
        return read_index(index_path);
    } catch (const AssetManagerException&) {
        // Errors that already have the right type pass unwrapped; this handler must stand before
        // the general one, which would nest them in a second exception.
        throw;
    } catch (const std::exception& error) {
        // The thrown object derives from AssetManagerException and std::nested_exception, so
        // handlers for the former catch it and the original error stays reachable.
        std::throw_with_nested(AssetManagerException(error.what()));
    }
}

std::string AssetManager::_get_current_client_version(const std::filesystem::path& folder) {
    return _get_index(folder).version_url;
}

// A refused name, an absent folder and an absent or unreadable index all give nullopt. Other
// exception types, such as a filesystem_error from the directory queries, still reach the caller.
std::optional<std::string> AssetManager::get_current_version(const std::string& asset_name,
                                                             const std::filesystem::path& assets_dir) {
    try {
        return _get_current_client_version(_get_asset_dir(asset_name, assets_dir));
    } catch (const AssetManagerException&) {
        return std::nullopt;
    }
}

}  // namespace lumora::asset_manager
