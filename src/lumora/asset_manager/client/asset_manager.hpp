#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "lumora/asset_manager/common/ignore_rules.hpp"
#include "lumora/asset_manager/common/index.hpp"

namespace lumora::asset_manager {

// Names inside an asset folder.
inline constexpr std::string_view ZEV_DIR_NAME = ".zev";
inline constexpr std::string_view INDEX_FILE_NAME = "index.json";

// The asset client. The operations on the local asset folder below need nothing but the disk: they are
// class-level, so they work before and without a server connection.
class AssetManager {
public:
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
};

}  // namespace lumora::asset_manager
