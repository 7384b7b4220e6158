#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform::http {

// Where a server listens, as written: "HOST:PORT", an IPv6 address in brackets ("[::1]:9100"); the host may be
// empty (":9100"), which the caller decides on.
struct ListenAddress {
    std::string host;
    std::uint16_t port = 0;
};

// Throws std::invalid_argument naming `text` for a missing port or one beyond 65535.
ListenAddress parse_listen_address(std::string_view text);

// One address a host stands for.
struct HostAddress {
    std::string ip;  // in numeric form
    bool loopback = false;
};

// Whether `host` is an IP address written out (no name to look up).
bool is_ip_literal(std::string_view host);

// The addresses of `host` (an IP address or a name), in the resolver's order. Throws std::runtime_error naming
// the host when it resolves to none.
std::vector<HostAddress> resolve_host(const std::string& host);

}  // namespace platform::http
