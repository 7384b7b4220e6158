#include "platform/tls/system_trust.hpp"

#include <windows.h>
#include <wincrypt.h>

#include <stdexcept>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace platform::tls {

// OpenSSL knows no Windows store: the roots are copied from the certificate store ROOT. A certificate
// OpenSSL cannot read is left out rather than failing every connection.
void trust_system_store(SSL_CTX* context) {
    HCERTSTORE system = CertOpenSystemStoreW(0, L"ROOT");
    if (!system) throw std::runtime_error("cannot open the Windows certificate store ROOT");
    X509_STORE* store = SSL_CTX_get_cert_store(context);
    PCCERT_CONTEXT entry = nullptr;
    while ((entry = CertEnumCertificatesInStore(system, entry)) != nullptr) {
        const unsigned char* der = entry->pbCertEncoded;
        if (X509* certificate = d2i_X509(nullptr, &der, static_cast<long>(entry->cbCertEncoded))) {
            X509_STORE_add_cert(store, certificate);
            X509_free(certificate);
        }
    }
    CertCloseStore(system, 0);
    ERR_clear_error();
}

}  // namespace platform::tls
