/*
 * Generates an RSA key pair with OpenSSL and hands it out as PEM text for both halves and as the
 * public numbers in base64url. generate_rsa_test_key() derives all of it from one EVP_PKEY and
 * then frees that key, so the result is plain strings, from which jwk() assembles its JSON.
 * OpenSSL objects sit in unique_ptrs, so they are freed when a step throws.
 */
#include "support/iam/rsa_test_key.hpp"

#include <memory>
#include <stdexcept>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include "lumora/iam/auth/token/base64url.hpp"

namespace test_support {
namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Bio = std::unique_ptr<BIO, decltype(&BIO_free)>;
using BigNum = std::unique_ptr<BIGNUM, decltype(&BN_free)>;

std::string pem_of(EVP_PKEY* key, bool private_half) {
    Bio bio(BIO_new(BIO_s_mem()), BIO_free);
    // The null cipher leaves the private key unencrypted, so reading it takes no passphrase.
    const int written = private_half
                            ? PEM_write_bio_PKCS8PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr)
                            : PEM_write_bio_PUBKEY(bio.get(), key);
    if (!written) throw std::runtime_error("cannot write the test key as PEM");
    char* data = nullptr;
    // `data` points into the BIO's own buffer, so the text is copied out before `bio` is freed on
    // return.
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

std::string base64url_number(EVP_PKEY* key, const char* name) {
    // Starting from null makes OpenSSL allocate the number, which the caller then has to free.
    BIGNUM* raw = nullptr;
    if (!EVP_PKEY_get_bn_param(key, name, &raw)) throw std::runtime_error(std::string("test key has no ") + name);
    BigNum number(raw, BN_free);
    // BN_num_bytes counts no leading zero bytes: the exponent 65537 takes three, 01 00 01, which
    // encode to "AQAB".
    std::string bytes(static_cast<std::size_t>(BN_num_bytes(number.get())), '\0');
    BN_bn2bin(number.get(), reinterpret_cast<unsigned char*>(bytes.data()));
    return lumora::iam::base64url_encode(bytes);
}

}  // namespace

nlohmann::json RsaTestKey::jwk(const std::string& kid, const std::string& alg, const std::string& use) const {
    return {{"kty", "RSA"}, {"kid", kid}, {"alg", alg}, {"use", use}, {"n", n}, {"e", e}};
}

RsaTestKey generate_rsa_test_key() {
    Key key(EVP_RSA_gen(2048), EVP_PKEY_free);
    if (!key) throw std::runtime_error("cannot generate an RSA test key");
    return {pem_of(key.get(), true), pem_of(key.get(), false), base64url_number(key.get(), OSSL_PKEY_PARAM_RSA_N),
            base64url_number(key.get(), OSSL_PKEY_PARAM_RSA_E)};
}

}  // namespace test_support
