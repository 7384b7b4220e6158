#pragma once
#include <optional>
#include <string>

namespace platform::http {

// The parts of an absolute URL, as curl's URL parser reads them. The scheme and host come back in lower
// case; absent parts are std::nullopt (an empty query "?" counts as absent).
struct Url {
    std::string scheme;
    std::optional<std::string> user;
    std::optional<std::string> password;
    std::string host;
    std::optional<long> port;  // only when written in the URL
    std::string path;          // "" or starting with "/"
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    // "host" or "host:port" (with user information when present), as written.
    std::string netloc() const;
};

// Parses an absolute URL with any scheme; std::nullopt when it is not one.
std::optional<Url> parse_url(const std::string& text);

}  // namespace platform::http
