/*
 * Builds the asset server's URLs from nested lists of path segments and picks the bearer token for
 * requests. The helpers wrap one another, version around asset around API prefix, and the public
 * URL methods all end in url(), which joins, encodes and prepends scheme and address. Encoding
 * happens only there, so segments are passed in plain form; one that is already encoded gets
 * encoded a second time.
 */
#include "lumora/asset_manager/client/asset_manager_config.hpp"

#include "lumora/iam/auth/token/token_manager.hpp"

namespace lumora::asset_manager {
namespace {

constexpr std::string_view API_PATH = "asset_manager/api/v1";

// The result is a view into the caller's string and must not outlive it. A segment made only of
// slashes comes back empty.
std::string_view strip_slashes(std::string_view segment) {
    while (!segment.empty() && segment.front() == '/') segment.remove_prefix(1);
    while (!segment.empty() && segment.back() == '/') segment.remove_suffix(1);
    return segment;
}

UrlSegments concat(UrlSegments head, const UrlSegments& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

UrlSegments api_segments(const UrlSegments& segments) { return concat({std::string(API_PATH)}, segments); }

UrlSegments asset_segments(const Uuid& asset, const UrlSegments& segments) {
    return api_segments(concat({"assets", to_text(asset)}, segments));
}

UrlSegments version_segments(const Uuid& asset, const std::string& version, const UrlSegments& segments) {
    return asset_segments(asset, concat({"versions", version}, segments));
}

}  // namespace

// Works byte by byte, so a character of several UTF-8 bytes gives one triplet per byte: "é" (C3
// A9) becomes "%C3%A9". "%" is encoded too unless `safe` holds it, so "%2F" becomes "%252F".
std::string percent_encode(std::string_view text, std::string_view safe) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(text.size());
    for (const char c : text) {
        // Where char is signed, bytes from 0x80 up would be negative, and the shift below would
        // index outside HEX.
        const auto byte = static_cast<unsigned char>(c);
        const bool unreserved = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                                (byte >= '0' && byte <= '9') || byte == '_' || byte == '.' || byte == '-' ||
                                byte == '~';
        if (unreserved || (byte < 0x80 && safe.find(c) != std::string_view::npos)) {
            encoded.push_back(c);
        } else {
            encoded.push_back('%');
            encoded.push_back(HEX[byte >> 4]);
            encoded.push_back(HEX[byte & 0x0f]);
        }
    }
    return encoded;
}

std::optional<std::string> AssetManagerConfig::auth_token() const {
    // The test is for presence, not content: an explicit token that is set but empty still wins,
    // and the token manager is not asked.
    if (explicit_auth_token) return explicit_auth_token;
    if (token_manager) return token_manager->access_token();
    return std::nullopt;
}

std::string AssetManagerConfig::base_url() const { return scheme + "://" + address; }

std::string AssetManagerConfig::url(const UrlSegments& segments) const {
    std::string path;
    // {"assets", "/a b/"} gives "assets/a b" here and "assets/a%20b" after encoding. An empty
    // segment after the first still adds its separator, so {"a", "", "b"} gives "a//b".
    for (const std::string& segment : segments) {
        if (!path.empty()) path += '/';
        path += strip_slashes(segment);
    }
    return base_url() + "/" + percent_encode(path, "/");
}

std::string AssetManagerConfig::api_url(const UrlSegments& segments) const { return url(api_segments(segments)); }

std::string AssetManagerConfig::api_repositories_url(const UrlSegments& segments) const {
    return url(api_segments(concat({"repositories"}, segments)));
}

std::string AssetManagerConfig::api_asset_url(const Uuid& asset, const UrlSegments& segments) const {
    return url(asset_segments(asset, segments));
}

std::string AssetManagerConfig::api_suites_url(const UrlSegments& segments) const {
    return url(api_segments(concat({"suites"}, segments)));
}

std::string AssetManagerConfig::api_version_url(const Uuid& asset, const std::string& version,
                                                const UrlSegments& segments) const {
    return url(version_segments(asset, version, segments));
}

std::string AssetManagerConfig::api_version_dependant_url(const Uuid& asset, const std::string& version,
                                                          const UrlSegments& segments) const {
    // For version "1.0" the path is asset_manager/api/v1/assets/{asset}/versions/1.0/dependants,
    // followed by the given segments.
    return url(version_segments(asset, version, concat({"dependants"}, segments)));
}

std::string AssetManagerConfig::api_version_dependency_url(const Uuid& asset, const std::string& version,
                                                           const UrlSegments& segments) const {
    return url(version_segments(asset, version, concat({"dependencies"}, segments)));
}

std::string AssetManagerConfig::download_url(const std::string& version_url, const UrlSegments& segments) const {
    return url(concat({"assets", version_url}, segments));
}

}  // namespace lumora::asset_manager
