#pragma once
#include <optional>
#include <string>

#include "platform/http/tls.hpp"

namespace platform::tls {

// A TLS client context for HTTPS and secure WebSocket connections.
//
// With a non-empty `certificate` (PEM text, line breaks possibly written as the two characters "\n") the
// context trusts exactly those certificates; otherwise it trusts the system's store. Certificates are
// verified unless `verify_ssl` is false, which sets the verify mode to "none": users of the context take
// that mode as "no certificate and no host-name check" (the host name itself is checked per connection).
// Throws std::invalid_argument when `certificate` holds no valid PEM certificate.
http::SslContextPtr create_ssl_context(bool verify_ssl = true,
                                       const std::optional<std::string>& certificate = std::nullopt);

// False when the context was made with verification switched off.
bool verifies_server(const http::SslContextPtr& context);

}  // namespace platform::tls
