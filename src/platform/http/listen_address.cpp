/*
 * Splits a HOST:PORT text and finds the addresses a host stands for. Parsing looks nothing up, so
 * an unknown name shows only in resolve_host, which blocks the calling thread during the lookup.
 */
#include "platform/http/listen_address.hpp"

#include <charconv>
#include <stdexcept>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace platform::http {
namespace ip = boost::asio::ip;

ListenAddress parse_listen_address(std::string_view text) {
    const auto refuse = [&](const char* why) {
        return std::invalid_argument("'" + std::string(text) + "' is no HOST:PORT address: " + why);
    };
    // The last colon separates the port: "[::1]:9100" gives "[::1]" and "9100", and the brackets
    // are then stripped. "::1:9100" leaves "::1" as the host and is refused, since its port cannot
    // be told from the address.
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos) throw refuse("the port is missing");
    std::string_view host = text.substr(0, colon);
    const std::string_view port_text = text.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    } else if (host.find(':') != std::string_view::npos) {
        throw refuse("an IPv6 address goes in brackets");
    }
    unsigned port = 0;
    const auto [end, error] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    // "80x" parses as 80 but stops before the end, "-1" fails because an unsigned number takes no
    // sign, and 70000 fits the type but not the range.
    if (port_text.empty() || error != std::errc() || end != port_text.data() + port_text.size() || port > 65535) {
        throw refuse("the port must be a number from 0 to 65535");
    }
    return {std::string(host), static_cast<std::uint16_t>(port)};
}

bool is_ip_literal(std::string_view host) {
    boost::system::error_code error;
    ip::make_address(std::string(host), error);
    return !error;
}

std::vector<HostAddress> resolve_host(const std::string& host) {
    // Never run: the resolver needs a context, but this resolve call is synchronous.
    boost::asio::io_context context;
    ip::tcp::resolver resolver(context);
    boost::system::error_code error;
    const auto results = resolver.resolve(host, "", ip::resolver_base::passive, error);
    if (error) throw std::runtime_error("Cannot resolve " + host + ": " + error.message());
    std::vector<HostAddress> addresses;
    for (const auto& entry : results) {
        const ip::address address = entry.endpoint().address();
        addresses.push_back({address.to_string(), address.is_loopback()});
    }
    if (addresses.empty()) throw std::runtime_error("Cannot resolve " + host + ": no address");
    return addresses;
}

}  // namespace platform::http
