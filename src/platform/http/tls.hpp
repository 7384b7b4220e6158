#pragma once
#include <functional>
#include <memory>
#include <mutex>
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

// A client context built when the first connection needs it, then shared by all connections: one with the
// system's trust store takes tens of milliseconds to build, which work over plain http never needs.
// Whether it will verify servers is known before it is built.
class DeferredSslContext {
public:
    DeferredSslContext(bool verifies, std::function<SslContextPtr()> build);
    bool verifies() const { return verifies_; }
    // Built by the first call, whichever thread makes it; a build that throws is tried again by the next call.
    const SslContextPtr& get();

private:
    const bool verifies_;
    std::function<SslContextPtr()> build_;
    std::mutex mutex_;
    SslContextPtr context_;
};

// How server certificates are checked: true = against the system trust store with host-name check,
// false = not at all, a bundle path, or a ready (or deferred) context whose trust store and verify mode
// are used (a context with verify mode "none" switches off the certificate and the host-name check).
using TlsSetting = std::variant<bool, CaBundlePath, SslContextPtr, std::shared_ptr<DeferredSslContext>>;

// A certificate (and key) that the client shows to the server.
struct ClientCertificate {
    std::string cert_file;
    std::optional<std::string> key_file;
};

}  // namespace platform::http
