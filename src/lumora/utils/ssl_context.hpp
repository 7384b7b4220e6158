#pragma once
#include <optional>
#include <string>

#include "platform/http/tls.hpp"

namespace lumora::utils {

// The TLS client context of every HTTPS and secure WebSocket connection of the agent.
//
// With a non-empty `certificate` (PEM text, line breaks possibly written as the two characters "\n") the
// context trusts exactly those certificates; otherwise it trusts the system's store. Certificates are
// verified unless `verify_ssl` is false, which sets the verify mode to "none": users of the context take
// that mode as "no certificate and no host-name check" (the host name itself is checked per connection).
// Throws std::invalid_argument when `certificate` holds no valid PEM certificate.
platform::http::SslContextPtr create_ssl_context(bool verify_ssl = true,
                                                 const std::optional<std::string>& certificate = std::nullopt);

// False when the context was made with verification switched off.
bool verifies_server(const platform::http::SslContextPtr& context);

}  // namespace lumora::utils
