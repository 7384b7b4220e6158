/*
 * Builds the TLS client context for outgoing connections and answers whether a context verifies
 * its peer. A non-empty certificate text is first unescaped, then parsed into a new store that
 * replaces the context's own; without one the system's roots are loaded. The parser tells the
 * normal end of the input from damage by OpenSSL's per-thread error queue, so that queue has to be
 * empty before parsing starts.
 */
#include "platform/tls/client_context.hpp"

#include <memory>
#include <stdexcept>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "platform/tls/openssl_error.hpp"
#include "platform/tls/system_trust.hpp"

namespace platform::tls {
namespace {

// Turns each backslash followed by n into one line feed; a backslash before another character, or
// at the very end, is kept as it is.
std::string unescape_line_breaks(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
            out += '\n';
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

// A store holding exactly the certificates of the PEM text.
X509_STORE* store_of(const std::string& pem) {
    // The buffer is read in place, not copied, so pem must outlive input.
    std::unique_ptr<BIO, decltype(&BIO_free)> input(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())),
                                                    BIO_free);
    std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> store(X509_STORE_new(), X509_STORE_free);
    if (!input || !store) throw std::runtime_error("out of memory while reading the certificate setting");
    ERR_clear_error();
    int count = 0;
    while (X509* certificate = PEM_read_bio_X509(input.get(), nullptr, nullptr, nullptr)) {
        std::unique_ptr<X509, decltype(&X509_free)> owned(certificate, X509_free);
        // The store takes its own reference, so owned still frees the one from the parse.
        if (X509_STORE_add_cert(store.get(), certificate) != 1) {
            throw std::invalid_argument("certificate setting: cannot trust a certificate: " + openssl_error_text());
        }
        ++count;
    }
    // Running out of input shows as "no start line"; anything else is a damaged certificate.
    const unsigned long last = ERR_peek_last_error();
    const bool clean_end = ERR_GET_LIB(last) == ERR_LIB_PEM && ERR_GET_REASON(last) == PEM_R_NO_START_LINE;
    if (last != 0 && !clean_end) {
        throw std::invalid_argument("certificate setting holds an invalid PEM certificate: " + openssl_error_text());
    }
    ERR_clear_error();
    if (count == 0) throw std::invalid_argument("certificate setting holds no PEM certificate");
    return store.release();
}

}  // namespace

http::SslContextPtr create_ssl_context(bool verify_ssl, const std::optional<std::string>& certificate) {
    http::SslContextPtr context(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
    if (!context) throw std::runtime_error("cannot create a TLS context: " + openssl_error_text());
    // A new context starts with verification off.
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
    if (certificate && !certificate->empty()) {
        // The context takes over the store and frees its previous one.
        SSL_CTX_set_cert_store(context.get(), store_of(unescape_line_breaks(*certificate)));
    } else {
        trust_system_store(context.get());
    }
    if (!verify_ssl) SSL_CTX_set_verify(context.get(), SSL_VERIFY_NONE, nullptr);
    return context;
}

// A null context counts as not verifying.
bool verifies_server(const http::SslContextPtr& context) {
    return context && SSL_CTX_get_verify_mode(context.get()) != SSL_VERIFY_NONE;
}

}  // namespace platform::tls
