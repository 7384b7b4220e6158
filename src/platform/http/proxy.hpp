#pragma once
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace platform::http {

// A forward HTTP proxy, as a proxy URL names it ("http://user:password@host:port"; the scheme may be left out).
struct Proxy {
    std::string host;  // an IPv6 address without brackets
    std::uint16_t port = 1080;
    // Decoded from the URL; empty when it names none.
    std::string username;
    std::string password;

    // "http://host:port": for curl and for messages, never with the credentials.
    std::string url() const;
};

// Reads a proxy URL; throws std::invalid_argument, naming `source` but never the password, when it is no
// http URL with a host. The password is registered with the log masking.
Proxy parse_proxy(const std::string& text, std::string_view source);

// The proxy the whole agent uses: std::nullopt lets the environment decide (the default), "" means no proxy,
// anything else is the proxy URL, checked here (a refusal names `source`). Set once at start-up, before the
// first connection.
void set_proxy_setting(std::optional<std::string> setting, std::string_view source = "--proxy");

// The one decision of the proxy for a connection to `host` on `port` with `scheme` (http, https, ws, wss):
// the proxy setting when given, else https_proxy/HTTPS_PROXY (https, wss) or http_proxy/HTTP_PROXY (http, ws),
// else all_proxy/ALL_PROXY; no proxy when no_proxy/NO_PROXY names the host. Throws std::invalid_argument
// for a proxy URL that cannot be used.
std::optional<Proxy> proxy_for(std::string_view scheme, std::string_view host, std::uint16_t port);
// The same for an absolute URL (its default port when it names none).
std::optional<Proxy> proxy_for_url(const std::string& url);

// The decisions of proxy_for_url for one transport, each made once per scheme and authority (user, host and port
// as the URL writes them): a transfer of many small files then does not read and parse them again per request.
// The setting is fixed before the first connection; an environment changed afterwards is not seen for an
// address already decided. Safe to use from several threads.
class ProxyDecisions {
public:
    std::optional<Proxy> for_url(const std::string& url);

private:
    std::mutex mutex_;
    std::unordered_map<std::string, std::optional<Proxy>> decided_;
};

// Whether a no_proxy list (entries separated by commas or spaces) names `host` on `port`: "*" names every
// host; a host name also names its subdomains (a leading "." or "*." changes nothing); an IP address names itself and a
// CIDR range ("10.0.0.0/8", "fd00::/8") the addresses in it; an entry with ":port" (IPv6 in brackets) names that port
// only. Names compare without regard to case.
bool no_proxy_names(std::string_view no_proxy, std::string_view host, std::uint16_t port);

}  // namespace platform::http
