// The operations of AssetManager that forward one REST call, with their log lines.
#include "lumora/asset_manager/client/asset_manager.hpp"
#include "lumora/asset_manager/client/translate_exceptions.hpp"
#include "lumora/asset_manager/common/service_logger.hpp"
#include "lumora/asset_manager/common/uuid_text.hpp"
#include "platform/log/loggers.hpp"

namespace lumora::asset_manager {
// The log call sits inside the lambda, so an exception from to_text or the logger takes the same
// route through translate_exceptions as one from the request. An empty result means the server
// answered with a success other than 200 or 201; an error status throws instead.
std::optional<Asset> AssetManager::get_asset(const Uuid& asset_id) {
    return translate_exceptions([&] {
        service_logger()->info("Getting asset {}", to_text(asset_id));
        return client_.get_asset(asset_id);
    });
}

// An empty list can mean that nothing matched or that the server answered with a success other
// than 200. The log line leaves out the filters, which go to the client unchanged.
std::vector<Asset> AssetManager::list_assets(bool include_archived, const std::optional<std::string>& asset_name,
                                             const std::optional<std::string>& asset_type_name,
                                             std::optional<SuiteType> suite_type, const Uuid& space_id,
                                             bool include_global_space) {
    return translate_exceptions([&] {
        service_logger()->info("Listing assets");
        return client_.list_assets(include_archived, asset_name, asset_type_name, suite_type, space_id,
                                   include_global_space);
    });
}

// Goes through the same translation as its neighbours but writes no log line.
void AssetManager::delete_asset(const Uuid& asset_id) {
    translate_exceptions([&] { client_.delete_asset(asset_id); });
}

std::optional<Lock> AssetManager::get_asset_lock_details(const Uuid& asset_id) {
    return translate_exceptions([&] {
        service_logger()->info("Getting lock details for asset {}", to_text(asset_id));
        return client_.get_asset_lock_details(asset_id);
    });
}

std::vector<Version> AssetManager::list_asset_versions(const Uuid& asset_id) {
    return translate_exceptions([&] {
        service_logger()->info("Listing available versions for asset {}", to_text(asset_id));
        return client_.list_asset_versions(asset_id);
    });
}

// The new name comes first here, while the client takes the existing name first, so the two are
// swapped in the call. Both are strings and the compiler would not notice a mix-up. With
// version_name "2.0" and existing_version_name "draft", the client gets ("draft", "2.0"); the log
// names only "2.0".
std::optional<Version> AssetManager::publish_asset_version(const Uuid& asset_id, const std::string& version_name,
                                                           const std::string& existing_version_name) {
    return translate_exceptions([&] {
        service_logger()->info("Publishing version {} of asset {}", version_name, to_text(asset_id));
        return client_.publish_version(asset_id, existing_version_name, version_name);
    });
}

std::optional<Version> AssetManager::get_latest_asset_version(const Uuid& asset_id) {
    return translate_exceptions([&] {
        service_logger()->info("Getting latest version of asset {}", to_text(asset_id));
        return client_.get_latest_asset_version(asset_id);
    });
}

std::optional<Version> AssetManager::get_asset_version(const Uuid& asset_id, const std::string& version_name) {
    return translate_exceptions([&] {
        service_logger()->info("Getting asset {} version {}", to_text(asset_id), version_name);
        return client_.get_asset_version(asset_id, version_name);
    });
}

// The first asset and version depend on the second pair. Exchanging the pairs still compiles but
// records the dependency in the opposite direction.
std::optional<VersionDependency> AssetManager::create_dependency(const Uuid& asset_id, const std::string& version_name,
                                                                 const Uuid& depends_on_asset,
                                                                 const std::string& depends_on_version) {
    return translate_exceptions([&] {
        service_logger()->info("Creating dependency between asset {}, version {}, and asset {}, version {}",
                               to_text(asset_id), version_name, to_text(depends_on_asset), depends_on_version);
        return client_.create_dependency(asset_id, version_name, depends_on_asset, depends_on_version);
    });
}

void AssetManager::delete_dependency(const Uuid& asset_id, const std::string& version_name,
                                     const Uuid& depends_on_asset, const std::string& depends_on_version) {
    translate_exceptions([&] {
        // Logged before the request goes out, so the line shows an attempt and also appears when
        // the deletion fails.
        service_logger()->info("Deleting dependency between asset {}, version {}, and asset {}, version {}",
                               to_text(asset_id), version_name, to_text(depends_on_asset), depends_on_version);
        client_.delete_dependency(asset_id, version_name, depends_on_asset, depends_on_version);
    });
}

// The reverse direction of list_dependencies: if version 1 of asset A depends on version 2 of
// asset B, asking here for B and 2 yields A's version, while list_dependencies for A and 1 yields
// B's.
std::vector<Version> AssetManager::list_dependants(const Uuid& asset_id, const std::string& version_name) {
    return translate_exceptions([&] {
        service_logger()->info("Listing dependants for asset {}, version {}", to_text(asset_id), version_name);
        return client_.list_dependants(asset_id, version_name);
    });
}

std::vector<Version> AssetManager::list_dependencies(const Uuid& asset_id, const std::string& version_name) {
    return translate_exceptions([&] {
        service_logger()->info("Listing dependencies for asset {}, version {}", to_text(asset_id), version_name);
        return client_.list_dependencies(asset_id, version_name);
    });
}

// Archiving and unarchiving are the same client update with the flag set to true or false; the
// returned record is the one in the server's answer, empty for a success other than 200 or 201.
std::optional<Asset> AssetManager::archive_asset(const Uuid& asset_id) {
    return translate_exceptions([&] {
        service_logger()->info("Archiving asset {}", to_text(asset_id));
        return client_.update_asset(asset_id, true);
    });
}

std::optional<Asset> AssetManager::unarchive_asset(const Uuid& asset_id) {
    return translate_exceptions([&] {
        service_logger()->info("Unarchiving asset {}", to_text(asset_id));
        return client_.update_asset(asset_id, false);
    });
}

// This and the operations below call the client directly, without translate_exceptions or a log
// line, so callers meet the client's own exceptions, such as HTTPError for a status of 400 or
// above.
Json AssetManager::ping() { return client_.ping(); }

// Pass the path unencoded, since the client already encodes it twice. The string holds the file's
// raw bytes, which need not be text.
std::string AssetManager::get_latest_version_file(const Uuid& asset_id, const std::string& file_path) {
    return client_.get_latest_version_file(asset_id, file_path);
}

// An empty list also stands for a success status other than 200, not only for a version without
// scripts.
std::vector<Script> AssetManager::get_latest_version_scripts(const Uuid& asset_id) {
    return client_.get_latest_version_scripts(asset_id);
}

// The client takes this string as its suite_id. The answer is returned undecoded, so the caller
// has to check for status 204, where the server may still be processing, before reading the body.
platform::http::Response AssetManager::get_features(const std::string& asset_uuid) {
    return client_.list_features(asset_uuid);
}

}  // namespace lumora::asset_manager
