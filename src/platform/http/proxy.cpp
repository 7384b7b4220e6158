#include "platform/http/proxy.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <vector>

#include <boost/asio/ip/address.hpp>
#include <curl/curl.h>

#include "platform/http/url.hpp"
#include "platform/log/secrets.hpp"
#include "platform/system/environment.hpp"

namespace platform::http {
namespace {

namespace ip = boost::asio::ip;

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

std::string_view without_brackets(std::string_view host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
    return host;
}

std::optional<ip::address> address_of(std::string_view text) {
    boost::system::error_code error;
    const auto address = ip::make_address(std::string(text), error);
    if (error) return std::nullopt;
    return address;
}

std::string url_decoded(const std::string& text) {
    int length = 0;
    std::unique_ptr<char, void (*)(void*)> decoded(
        curl_easy_unescape(nullptr, text.c_str(), static_cast<int>(text.size()), &length), curl_free);
    if (!decoded) throw std::bad_alloc();
    return std::string(decoded.get(), static_cast<std::size_t>(length));
}

// Each proxy password is masked from the moment it is read; a value is registered once however often it is read.
void mask(const std::string& secret) {
    static std::mutex mutex;
    static std::set<std::string, std::less<>> masked;
    std::lock_guard lock(mutex);
    if (masked.insert(secret).second) log::register_secret(secret);
}

bool same_bits(const unsigned char* a, const unsigned char* b, unsigned bits) {
    for (unsigned i = 0; i < bits / 8; ++i)
        if (a[i] != b[i]) return false;
    const unsigned rest = bits % 8;
    if (rest == 0) return true;
    const auto mask_bits = static_cast<unsigned char>(0xFF << (8 - rest));
    return (a[bits / 8] & mask_bits) == (b[bits / 8] & mask_bits);
}

bool in_range(const ip::address& address, std::string_view cidr) {
    const auto slash = cidr.find('/');
    const auto network = address_of(cidr.substr(0, slash));
    unsigned bits = 0;
    const std::string_view prefix = cidr.substr(slash + 1);
    const auto [end, error] = std::from_chars(prefix.data(), prefix.data() + prefix.size(), bits);
    if (!network || error != std::errc() || end != prefix.data() + prefix.size() || prefix.empty()) return false;
    if (network->is_v4() && address.is_v4()) {
        const auto a = address.to_v4().to_bytes();
        const auto b = network->to_v4().to_bytes();
        return bits <= 32 && same_bits(a.data(), b.data(), bits);
    }
    if (network->is_v6() && address.is_v6()) {
        const auto a = address.to_v6().to_bytes();
        const auto b = network->to_v6().to_bytes();
        return bits <= 128 && same_bits(a.data(), b.data(), bits);
    }
    return false;
}

struct Entry {
    std::string_view name;
    std::optional<std::string_view> port;
};

// "name", "name:port", "[v6]:port" or a bare IPv6 address (more than one colon).
Entry split_port(std::string_view entry) {
    if (entry.starts_with('[')) {
        const auto close = entry.find(']');
        if (close == std::string_view::npos) return {entry, std::nullopt};
        const std::string_view rest = entry.substr(close + 1);
        return {entry.substr(1, close - 1),
                rest.starts_with(':') ? std::optional(rest.substr(1)) : std::optional<std::string_view>()};
    }
    const auto colon = entry.find(':');
    if (colon == std::string_view::npos || entry.find(':', colon + 1) != std::string_view::npos) return {entry, {}};
    return {entry.substr(0, colon), entry.substr(colon + 1)};
}

bool entry_names(std::string_view entry, const std::string& host, const std::optional<ip::address>& host_address,
                 std::uint16_t port) {
    if (entry == "*") return true;
    const Entry parts = split_port(entry);
    if (parts.port) {
        unsigned value = 0;
        const auto [end, error] = std::from_chars(parts.port->data(), parts.port->data() + parts.port->size(), value);
        if (error != std::errc() || end != parts.port->data() + parts.port->size() || value != port) return false;
    }
    if (parts.name.find('/') != std::string_view::npos) return host_address && in_range(*host_address, parts.name);
    if (const auto address = address_of(parts.name)) return host_address && *address == *host_address;
    std::string name = lower(parts.name);
    if (name.starts_with("*.")) name.erase(0, 2);
    if (name.starts_with('.')) name.erase(0, 1);
    if (name.ends_with('.')) name.pop_back();
    if (name.empty()) return false;
    return host == name || (host.size() > name.size() && host.ends_with("." + name));
}

// The first of the variables that is set and not empty, with its name.
std::optional<std::pair<std::string_view, std::string>> first_set(std::initializer_list<std::string_view> names) {
    for (const std::string_view name : names) {
        if (auto value = system::environment_variable(name); value && !value->empty()) return {{name, *value}};
    }
    return std::nullopt;
}

std::optional<Proxy> proxy_of_environment(std::string_view scheme) {
    std::optional<std::pair<std::string_view, std::string>> found;
    if (scheme == "https" || scheme == "wss") found = first_set({"https_proxy", "HTTPS_PROXY"});
    if (scheme == "http" || scheme == "ws") found = first_set({"http_proxy", "HTTP_PROXY"});
    if (!found) found = first_set({"all_proxy", "ALL_PROXY"});
    if (!found) return std::nullopt;
    return parse_proxy(found->second, found->first);
}

struct Setting {
    std::mutex mutex;
    bool given = false;
    std::optional<Proxy> proxy;
};

Setting& setting() {
    static Setting instance;
    return instance;
}

std::uint16_t default_port(std::string_view scheme) {
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "http" || scheme == "ws") return 80;
    return 0;
}

}  // namespace

std::string Proxy::url() const {
    const bool v6 = host.find(':') != std::string::npos;
    return "http://" + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

Proxy parse_proxy(const std::string& text, std::string_view source) {
    // curl reads a proxy without a scheme as http, and so do we.
    const auto url = parse_url(text.find("://") == std::string::npos ? "http://" + text : text);
    if (!url || url->host.empty()) {
        throw std::invalid_argument("The proxy of " + std::string(source) +
                                    " is no proxy URL of the form http://[user:password@]host[:port]");
    }
    if (url->scheme != "http") {
        throw std::invalid_argument("The proxy of " + std::string(source) + " has the scheme " + url->scheme +
                                    "; only http proxies are supported");
    }
    Proxy proxy;
    proxy.host = std::string(without_brackets(url->host));
    if (url->port) proxy.port = static_cast<std::uint16_t>(*url->port);
    if (url->user) proxy.username = url_decoded(*url->user);
    if (url->password) {
        mask(*url->password);
        proxy.password = url_decoded(*url->password);
        mask(proxy.password);
    }
    return proxy;
}

void set_proxy_setting(std::optional<std::string> text, std::string_view source) {
    std::optional<Proxy> proxy;
    if (text && !text->empty()) proxy = parse_proxy(*text, source);
    Setting& s = setting();
    std::lock_guard lock(s.mutex);
    s.given = text.has_value();
    s.proxy = std::move(proxy);
}

std::optional<Proxy> proxy_for(std::string_view scheme, std::string_view host, std::uint16_t port) {
    std::optional<Proxy> proxy;
    bool given = false;
    {
        Setting& s = setting();
        std::lock_guard lock(s.mutex);
        given = s.given;
        proxy = s.proxy;
    }
    if (!given) proxy = proxy_of_environment(lower(scheme));
    if (!proxy) return std::nullopt;
    if (const auto no_proxy = first_set({"no_proxy", "NO_PROXY"});
        no_proxy && no_proxy_names(no_proxy->second, host, port))
        return std::nullopt;
    return proxy;
}

std::optional<Proxy> proxy_for_url(const std::string& text) {
    const auto url = parse_url(text);
    if (!url) return std::nullopt;
    const auto port = url->port ? static_cast<std::uint16_t>(*url->port) : default_port(url->scheme);
    return proxy_for(url->scheme, url->host, port);
}

std::optional<Proxy> ProxyDecisions::for_url(const std::string& url) {
    // Scheme and authority: what the URL holds before the path, query or fragment.
    const std::size_t authority = url.find("://");
    if (authority == std::string::npos) return proxy_for_url(url);
    const std::string key = url.substr(0, url.find_first_of("/?#", authority + 3));
    {
        std::lock_guard lock(mutex_);
        if (const auto found = decided_.find(key); found != decided_.end()) return found->second;
    }
    std::optional<Proxy> proxy = proxy_for_url(url);
    std::lock_guard lock(mutex_);
    decided_.try_emplace(key, proxy);
    return proxy;
}

bool no_proxy_names(std::string_view no_proxy, std::string_view host_text, std::uint16_t port) {
    std::string host = lower(without_brackets(host_text));
    if (host.ends_with('.')) host.pop_back();
    const auto host_address = address_of(host);
    std::size_t begin = 0;
    while (begin < no_proxy.size()) {
        const auto end = std::min(no_proxy.find_first_of(", \t", begin), no_proxy.size());
        const std::string_view entry = no_proxy.substr(begin, end - begin);
        if (!entry.empty() && entry_names(entry, host, host_address, port)) return true;
        begin = end + 1;
    }
    return false;
}

}  // namespace platform::http
