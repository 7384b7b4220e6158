#include "platform/tls/system_trust.hpp"

#include <stdexcept>

#include <openssl/ssl.h>

#include "platform/tls/openssl_error.hpp"

namespace platform::tls {

// OpenSSL's default locations hold the system bundle on Linux and macOS.
void trust_system_store(SSL_CTX* context) {
    if (SSL_CTX_set_default_verify_paths(context) != 1) {
        throw std::runtime_error("cannot load the system's trusted certificates: " + openssl_error_text());
    }
}

}  // namespace platform::tls
