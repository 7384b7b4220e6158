/*
 * Builds the asset records from values or JSON, writes them back as JSON and hashes them. Reading
 * goes through JsonFields, which is given the record's name, and then through the constructor
 * where the record has one, so JSON and direct values meet the same constructor checks. Asset and
 * Version extend a base record: they run its protected read on their own fields, and add one
 * member to the object its to_json returns. The hashes cover the same fields as the defaulted
 * comparisons, so a new field has to be added to the reading, the writing and the hash together.
 */
#include "lumora/asset_manager/common/asset_models.hpp"

#include "lumora/asset_manager/common/record_hash.hpp"

namespace lumora::asset_manager {
AssetWithoutVersion::AssetWithoutVersion(std::string name_, std::optional<Uuid> id_, bool is_archived_,
                                         AssetType asset_type_, SuiteType suite_type_, Uuid space_id_)
    : name(std::move(name_)),
      id(id_),
      is_archived(is_archived_),
      asset_type(asset_type_),
      suite_type(suite_type_),
      space_id(space_id_) {
    // Checks the member, because the parameter has already been moved from.
    require_non_empty("AssetWithoutVersion", "name", name);
}

// Takes fields that are already wrapped, so that Asset can read its base part from the same
// object. Only name has neither a fallback nor an optional form. The defaults repeat those of the
// constructor's declaration, and a change to one has to be made in both places.
AssetWithoutVersion AssetWithoutVersion::read(const JsonFields& fields) {
    return AssetWithoutVersion(fields.text("name"), fields.optional_uuid("id"), fields.boolean("is_archived", false),
                               fields.enumeration("asset_type", default_asset_type(), asset_type_from_text),
                               fields.enumeration("suite_type", SuiteType::ZEV, suite_type_from_text),
                               fields.uuid("space_id", global_space_uuid()));
}

AssetWithoutVersion AssetWithoutVersion::from_json(const Json& json) {
    return read(JsonFields(json, "AssetWithoutVersion"));
}

Json AssetWithoutVersion::to_json() const {
    Json json = Json::object();
    json["name"] = name;
    // Both arms are made Json because the conditional operator needs a common type for the text
    // and the null.
    json["id"] = id ? Json(to_text(*id)) : Json(nullptr);
    json["is_archived"] = is_archived;
    json["asset_type"] = to_text(asset_type);
    json["suite_type"] = to_text(suite_type);
    json["space_id"] = to_text(space_id);
    return json;
}

Asset::Asset(AssetWithoutVersion asset, std::optional<VersionWithoutAsset> latest_version_)
    : AssetWithoutVersion(std::move(asset)), latest_version(std::move(latest_version_)) {}

Asset Asset::from_json(const Json& json) {
    const JsonFields fields(json, "Asset");
    // Both reads use the same JSON object: the asset's own fields lie beside "latest_version", not
    // in an object of their own.
    return Asset(read(fields), fields.optional_record<VersionWithoutAsset>("latest_version"));
}

Json Asset::to_json() const {
    // The qualified name matters: a plain to_json() would call this method again without end.
    Json json = AssetWithoutVersion::to_json();
    json["latest_version"] = latest_version ? latest_version->to_json() : Json(nullptr);
    return json;
}

VersionWithoutAsset::VersionWithoutAsset(std::string name_, std::string url_, DateTime created_, std::string user_)
    : name(std::move(name_)), url(std::move(url_)), created(std::move(created_)), user(std::move(user_)) {
    require_non_empty("VersionWithoutAsset", "name", name);
    // id() and relative_path() cut the url by its slashes and rely on this check. The member is
    // public, and a later assignment to it is not checked.
    require_server_path("VersionWithoutAsset", "url", url);
}

VersionWithoutAsset VersionWithoutAsset::read(const JsonFields& fields) {
    return VersionWithoutAsset(fields.text("name"), fields.text("url"), fields.date_time("created"),
                               fields.text("user"));
}

VersionWithoutAsset VersionWithoutAsset::from_json(const Json& json) {
    return read(JsonFields(json, "VersionWithoutAsset"));
}

Json VersionWithoutAsset::to_json() const {
    Json json = Json::object();
    json["name"] = name;
    json["url"] = url;
    json["created"] = created.text();
    json["user"] = user;
    return json;
}

// For "/assets/a/v3" the last slash is at 9, and the text from 10 on is "v3". A url ending in "/"
// gives an empty ID.
std::string VersionWithoutAsset::id() const { return url.substr(url.rfind('/') + 1); }

std::filesystem::path VersionWithoutAsset::relative_path() const {
    // Without its first slash the path is relative, so "/a/b" becomes "a/b" and can be appended to
    // a folder; an absolute path would replace the folder on POSIX systems. On Windows
    // make_preferred turns the slashes into backslashes. An empty url would make substr throw
    // std::out_of_range.
    return std::filesystem::path(url.substr(1)).make_preferred();
}

Version::Version(VersionWithoutAsset version, AssetWithoutVersion asset_)
    : VersionWithoutAsset(std::move(version)), asset(std::move(asset_)) {}

Version Version::from_json(const Json& json) {
    const JsonFields fields(json, "Version");
    // Unlike the base fields, the asset is a nested object under its own key.
    return Version(read(fields), fields.record<AssetWithoutVersion>("asset"));
}

Json Version::to_json() const {
    Json json = VersionWithoutAsset::to_json();
    json["asset"] = asset.to_json();
    return json;
}

// Comparing the assets compares their names, so creation time decides only between versions of
// equally named assets. Two versions with the same asset name and time are equivalent in this
// order even when == tells them apart, and a std::set would keep just one of them.
bool Version::operator<(const Version& other) const {
    return asset.name == other.asset.name ? created < other.created : asset < other.asset;
}

Lock::Lock(std::string asset_name_, std::string user_, DateTime created_, DateTime last_accessed_, DateTime expires_)
    : asset_name(std::move(asset_name_)),
      user(std::move(user_)),
      created(std::move(created_)),
      last_accessed(std::move(last_accessed_)),
      expires(std::move(expires_)) {
    // This constructor checks nothing else: the three times are not compared with one another.
    require_non_empty("Lock", "asset_name", asset_name);
}

Lock Lock::from_json(const Json& json) {
    const JsonFields fields(json, "Lock");
    return Lock(fields.text("asset_name"), fields.text("user"), fields.date_time("created"),
                fields.date_time("last_accessed"), fields.date_time("expires"));
}

Json Lock::to_json() const {
    Json json = Json::object();
    json["asset_name"] = asset_name;
    json["user"] = user;
    json["created"] = created.text();
    json["last_accessed"] = last_accessed.text();
    json["expires"] = expires.text();
    return json;
}

VersionDependency VersionDependency::from_json(const Json& json) {
    const JsonFields fields(json, "VersionDependency");
    // An aggregate with no constructor of its own; the checks on each side are those made while
    // its Version is read.
    return VersionDependency{fields.record<Version>("version"), fields.record<Version>("depends_on_version")};
}

Json VersionDependency::to_json() const {
    Json json = Json::object();
    json["version"] = version.to_json();
    json["depends_on_version"] = depends_on_version.to_json();
    return json;
}

VersionDependencyInput VersionDependencyInput::from_json(const Json& json) {
    const JsonFields fields(json, "VersionDependencyInput");
    return VersionDependencyInput{fields.text("depends_on_asset"), fields.text("depends_on_version")};
}

Json VersionDependencyInput::to_json() const {
    Json json = Json::object();
    json["depends_on_asset"] = depends_on_asset;
    json["depends_on_version"] = depends_on_version;
    return json;
}

Script Script::from_json(const Json& json) {
    const JsonFields fields(json, "Script");
    return Script{fields.record<Version>("version"), fields.text_list("scripts")};
}

Json Script::to_json() const {
    Json json = Json::object();
    json["version"] = version.to_json();
    json["scripts"] = scripts;
    return json;
}

// The inner braces form one key and value and the outer ones the object around them, so each of
// these bodies has a single member, such as {"version_name": "v3"}.
Json UpdateAssetModel::to_json() const { return Json{{"is_archived", is_archived}}; }
Json LockAssetModel::to_json() const { return Json{{"version_url", version_url}}; }
Json PublishVersionModel::to_json() const { return Json{{"version_name", version_name}}; }

std::string to_string(const VersionWithoutAsset& version) { return "VersionWithoutAsset<" + version.name + ">"; }

std::string to_string(const Version& version) { return "Version<" + version.asset.name + ":" + version.name + ">"; }

}  // namespace lumora::asset_manager

using namespace lumora::asset_manager;

// Equal records must give equal hashes, so a field may be added here only if == compares it too.
std::size_t std::hash<AssetWithoutVersion>::operator()(const AssetWithoutVersion& asset) const {
    return RecordHash("AssetWithoutVersion")
        .add(asset.name)
        .add(asset.id)
        .add(asset.is_archived)
        .add(asset.asset_type)
        .add(asset.suite_type)
        .add(asset.space_id)
        .value();
}

// The base's fields are listed one by one, so a field added to AssetWithoutVersion has to be added
// here as well as in its own hash.
std::size_t std::hash<Asset>::operator()(const Asset& asset) const {
    return RecordHash("Asset")
        .add(asset.name)
        .add(asset.id)
        .add(asset.is_archived)
        .add(asset.asset_type)
        .add(asset.suite_type)
        .add(asset.space_id)
        .add(asset.latest_version)
        .value();
}

std::size_t std::hash<VersionWithoutAsset>::operator()(const VersionWithoutAsset& version) const {
    return RecordHash("VersionWithoutAsset")
        .add(version.name)
        .add(version.url)
        .add(version.created)
        .add(version.user)
        .value();
}

// Repeats the four fields of VersionWithoutAsset, but adds the asset as a single value.
std::size_t std::hash<Version>::operator()(const Version& version) const {
    return RecordHash("Version")
        .add(version.name)
        .add(version.url)
        .add(version.created)
        .add(version.user)
        .add(version.asset)
        .value();
}

// All three times take part, as they do in ==, so a lock read again after last_accessed has moved
// on counts as a different key in an unordered container.
std::size_t std::hash<Lock>::operator()(const Lock& lock) const {
    return RecordHash("Lock")
        .add(lock.asset_name)
        .add(lock.user)
        .add(lock.created)
        .add(lock.last_accessed)
        .add(lock.expires)
        .value();
}

std::size_t std::hash<VersionDependency>::operator()(const VersionDependency& dependency) const {
    return RecordHash("VersionDependency").add(dependency.version).add(dependency.depends_on_version).value();
}

std::size_t std::hash<VersionDependencyInput>::operator()(const VersionDependencyInput& input) const {
    return RecordHash("VersionDependencyInput").add(input.depends_on_asset).add(input.depends_on_version).value();
}

// The list compares element by element, so the same script names in another order make a different
// record.
std::size_t std::hash<Script>::operator()(const Script& script) const {
    return RecordHash("Script").add(script.version).add(script.scripts).value();
}
