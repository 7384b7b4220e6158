#pragma once
#include <optional>
#include <string>

#include "platform/http/tls.hpp"

namespace lumora::utils {

// The TLS setting of create_ssl_context(verify_ssl, certificate) for connections that may never use TLS. A
// certificate setting is read at once (quick, and a bad one fails here as it always did); the system's trust
// store, slow to load, is loaded by the first TLS connection.
platform::http::TlsSetting ssl_context_when_needed(bool verify_ssl, const std::optional<std::string>& certificate);

}  // namespace lumora::utils
