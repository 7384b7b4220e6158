#pragma once
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lumora/asset_manager/common/uuid_text.hpp"

namespace lumora::iam {
class TokenManager;
}

namespace lumora::asset_manager {

// Path segments of a URL; each may hold "/" (then it spans several path segments).
using UrlSegments = std::vector<std::string>;

// The asset client's settings and the URLs derived from them: made from the server's address and
// scheme, with the other settings at their defaults until set.
struct AssetManagerConfig {
    explicit AssetManagerConfig(std::string address, std::string scheme = "http")
        : address(std::move(address)), scheme(std::move(scheme)) {}

    // The server's host and port, joined by a colon.
    std::string address;
    // "http" or "https".
    std::string scheme;
    // A bearer token that wins over the token manager; it may be replaced later.
    std::optional<std::string> explicit_auth_token;
    // Connections the file transfers of one version keep open to the server at once.
    int max_connections = 6;
    std::chrono::seconds upload_timeout{300};
    // The whole of one file transfer attempt.
    std::chrono::seconds download_timeout{300};
    std::chrono::seconds rest_timeout{30};
    // Retries of the shared HTTP client after the first attempt.
    int max_retries = 5;
    bool verify_ssl_cert = true;
    // PEM text of the certificates to trust instead of the system's store.
    std::optional<std::string> ssl_certificate;
    std::shared_ptr<iam::TokenManager> token_manager;
    // Sent with every request, file transfers included.
    std::map<std::string, std::string> extra_headers;
    // Told the size of each piece of file data received, and of each archive the server took, for the
    // holder's counters. Called on the transfer's thread; they must not block.
    std::function<void(std::size_t)> on_bytes_downloaded;
    std::function<void(std::size_t)> on_bytes_uploaded;

    // The explicit token; else, with a token manager, its current access token (asked on every read);
    // else none.
    std::optional<std::string> auth_token() const;

    // "{scheme}://{address}".
    std::string base_url() const;
    // The base URL, "/" and the segments joined (each stripped of leading and trailing "/") and
    // percent-encoded as UTF-8, leaving ASCII letters, digits, "_.-~" and "/" as they are.
    std::string url(const UrlSegments& segments) const;

    std::string api_url(const UrlSegments& segments = {}) const;
    std::string api_repositories_url(const UrlSegments& segments = {}) const;
    std::string api_asset_url(const Uuid& asset, const UrlSegments& segments = {}) const;
    std::string api_suites_url(const UrlSegments& segments = {}) const;
    std::string api_version_url(const Uuid& asset, const std::string& version, const UrlSegments& segments = {}) const;
    std::string api_version_dependant_url(const Uuid& asset, const std::string& version,
                                          const UrlSegments& segments = {}) const;
    std::string api_version_dependency_url(const Uuid& asset, const std::string& version,
                                           const UrlSegments& segments = {}) const;
    // Outside the API path: "assets", the version URL, the segments.
    std::string download_url(const std::string& version_url, const UrlSegments& segments = {}) const;
};

// Percent-encodes the UTF-8 bytes of `text`, leaving ASCII letters, digits, "_.-~" and the characters of
// `safe` as they are.
std::string percent_encode(std::string_view text, std::string_view safe);

}  // namespace lumora::asset_manager
