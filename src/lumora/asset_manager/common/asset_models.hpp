#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "lumora/asset_manager/common/asset_type.hpp"
#include "lumora/asset_manager/common/constants.hpp"
#include "lumora/asset_manager/common/date_time.hpp"
#include "lumora/asset_manager/common/suite_type.hpp"
#include "lumora/asset_manager/common/uuid_text.hpp"
#include "lumora/asset_manager/common/validation.hpp"

// The records in which the client and the asset server speak about assets. Each validates its fields
// when built (from values or JSON) and throws ValidationError naming the field; to_json writes the fields
// in declared order with absent values as null.

namespace lumora::asset_manager {

// An asset without its versions. Orders by name.
struct AssetWithoutVersion {
    std::string name;
    std::optional<Uuid> id;
    bool is_archived = false;
    AssetType asset_type = default_asset_type();
    SuiteType suite_type = SuiteType::ZEV;
    Uuid space_id;

    explicit AssetWithoutVersion(std::string name, std::optional<Uuid> id = std::nullopt, bool is_archived = false,
                                 AssetType asset_type = default_asset_type(), SuiteType suite_type = SuiteType::ZEV,
                                 Uuid space_id = global_space_uuid());

    static AssetWithoutVersion from_json(const Json& json);
    Json to_json() const;

    friend bool operator==(const AssetWithoutVersion&, const AssetWithoutVersion&) = default;
    bool operator<(const AssetWithoutVersion& other) const { return name < other.name; }

protected:
    static AssetWithoutVersion read(const JsonFields& fields);
};

// A version without its asset. Orders by `created`.
struct VersionWithoutAsset {
    std::string name;
    std::string url;  // server-relative, begins with "/"
    DateTime created;
    std::string user;

    VersionWithoutAsset(std::string name, std::string url, DateTime created, std::string user);

    static VersionWithoutAsset from_json(const Json& json);
    Json to_json() const;

    // The part of `url` after its last "/".
    std::string id() const;
    // `url` without its leading "/", in the platform's path form.
    std::filesystem::path relative_path() const;

    friend bool operator==(const VersionWithoutAsset&, const VersionWithoutAsset&) = default;
    bool operator<(const VersionWithoutAsset& other) const { return created < other.created; }

protected:
    static VersionWithoutAsset read(const JsonFields& fields);
};

// An asset as the asset endpoints return it, with its newest version when the server gives one.
struct Asset : AssetWithoutVersion {
    std::optional<VersionWithoutAsset> latest_version;

    explicit Asset(AssetWithoutVersion asset, std::optional<VersionWithoutAsset> latest_version = std::nullopt);

    static Asset from_json(const Json& json);
    Json to_json() const;

    friend bool operator==(const Asset&, const Asset&) = default;
};
// Records of different types are never equal.
bool operator==(const Asset&, const AssetWithoutVersion&) = delete;

// A version with the asset it belongs to. Orders by asset name, then by `created`.
struct Version : VersionWithoutAsset {
    AssetWithoutVersion asset;

    Version(VersionWithoutAsset version, AssetWithoutVersion asset);

    static Version from_json(const Json& json);
    Json to_json() const;

    friend bool operator==(const Version&, const Version&) = default;
    bool operator<(const Version& other) const;
};
bool operator==(const Version&, const VersionWithoutAsset&) = delete;

// The lock that one user holds on an asset.
struct Lock {
    std::string asset_name;
    std::string user;
    DateTime created;
    DateTime last_accessed;
    DateTime expires;

    Lock(std::string asset_name, std::string user, DateTime created, DateTime last_accessed, DateTime expires);

    static Lock from_json(const Json& json);
    Json to_json() const;

    friend bool operator==(const Lock&, const Lock&) = default;
};

// `version` depends on `depends_on_version`.
struct VersionDependency {
    Version version;
    Version depends_on_version;

    static VersionDependency from_json(const Json& json);
    Json to_json() const;

    friend bool operator==(const VersionDependency&, const VersionDependency&) = default;
};

// The body of a request that creates a dependency: the asset ID and the version name depended on.
struct VersionDependencyInput {
    std::string depends_on_asset;
    std::string depends_on_version;

    static VersionDependencyInput from_json(const Json& json);
    Json to_json() const;

    friend bool operator==(const VersionDependencyInput&, const VersionDependencyInput&) = default;
};

// The script names of a version.
struct Script {
    Version version;
    std::vector<std::string> scripts;

    static Script from_json(const Json& json);
    Json to_json() const;

    friend bool operator==(const Script&, const Script&) = default;
};

// Plain request bodies.
struct UpdateAssetModel {
    bool is_archived = false;
    Json to_json() const;
};
struct LockAssetModel {
    std::string version_url;
    Json to_json() const;
};
struct PublishVersionModel {
    std::string version_name;
    Json to_json() const;
};

// Text forms: "VersionWithoutAsset<name>", "Version<asset:name>".
std::string to_string(const VersionWithoutAsset& version);
std::string to_string(const Version& version);

}  // namespace lumora::asset_manager

template <>
struct std::hash<lumora::asset_manager::AssetWithoutVersion> {
    std::size_t operator()(const lumora::asset_manager::AssetWithoutVersion& asset) const;
};
template <>
struct std::hash<lumora::asset_manager::Asset> {
    std::size_t operator()(const lumora::asset_manager::Asset& asset) const;
};
template <>
struct std::hash<lumora::asset_manager::VersionWithoutAsset> {
    std::size_t operator()(const lumora::asset_manager::VersionWithoutAsset& version) const;
};
template <>
struct std::hash<lumora::asset_manager::Version> {
    std::size_t operator()(const lumora::asset_manager::Version& version) const;
};
template <>
struct std::hash<lumora::asset_manager::Lock> {
    std::size_t operator()(const lumora::asset_manager::Lock& lock) const;
};
template <>
struct std::hash<lumora::asset_manager::VersionDependency> {
    std::size_t operator()(const lumora::asset_manager::VersionDependency& dependency) const;
};
template <>
struct std::hash<lumora::asset_manager::VersionDependencyInput> {
    std::size_t operator()(const lumora::asset_manager::VersionDependencyInput& input) const;
};
template <>
struct std::hash<lumora::asset_manager::Script> {
    std::size_t operator()(const lumora::asset_manager::Script& script) const;
};
