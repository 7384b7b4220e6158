#pragma once
#include <memory>
#include <optional>
#include <string>
#include <variant>

struct ssl_ctx_st;

namespace platform::http {

// An OpenSSL client context shared by every connection that uses it.
using SslContextPtr = std::shared_ptr<ssl_ctx_st>;

// Trust the certificate authorities of this PEM bundle file instead of the system's.
struct CaBundlePath {
    std::string path;
};

// How server certificates are checked: true = against the system trust store with host-name check,
// false = not at all, a bundle path, or a ready context whose trust store and verify mode are used
// (a context with verify mode "none" switches off the certificate and the host-name check).
using TlsSetting = std::variant<bool, CaBundlePath, SslContextPtr>;

// A certificate (and key) that the client shows to the server.
struct ClientCertificate {
    std::string cert_file;
    std::optional<std::string> key_file;
};

}  // namespace platform::http
