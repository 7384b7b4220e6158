/*
 * Builds a TLS context on first demand, under a mutex.
 */
#include "platform/http/tls.hpp"

#include <utility>

namespace platform::http {

DeferredSslContext::DeferredSslContext(bool verifies, std::function<SslContextPtr()> build)
    : verifies_(verifies), build_(std::move(build)) {}

// Concurrent first callers wait for one build; a null result is not kept and is built again.
const SslContextPtr& DeferredSslContext::get() {
    std::lock_guard lock(mutex_);
    if (!context_) context_ = build_();
    return context_;
}

}  // namespace platform::http
