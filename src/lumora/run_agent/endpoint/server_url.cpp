#include "lumora/run_agent/endpoint/server_url.hpp"

#include <optional>
#include <stdexcept>

#include "platform/http/url.hpp"

namespace lumora::run_agent {
namespace {

bool acceptable(const std::optional<platform::http::Url>& url) {
    return url && (url->scheme == "http" || url->scheme == "https") && !url->host.empty() && url->path.size() <= 1 &&
           !url->query && !url->fragment;
}

}  // namespace

// The URL parser forgives an empty network location ("https:///x" reads as host "x"), so what is kept is
// parsed again: it must name a host by itself.
std::string validated_server_url(const std::string& server_url) {
    const auto url = platform::http::parse_url(server_url);
    const auto separator = server_url.find("://");
    if (acceptable(url) && separator != std::string::npos) {
        const auto authority_start = separator + 3;
        const auto authority_end = server_url.find_first_of("/?#", authority_start);
        const std::string kept = url->scheme + "://" +
                                 server_url.substr(authority_start, authority_end - authority_start);
        if (acceptable(platform::http::parse_url(kept))) return kept;
    }
    throw std::invalid_argument("Invalid server url: " + server_url);
}

}  // namespace lumora::run_agent
