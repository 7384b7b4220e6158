/*
 * Loads RSA keys from PEM text or from a JSON Web Key and wraps them in the public and private key
 * types. Every OpenSSL object gets an owner as it is created or soon after, so the many throwing
 * paths release what they hold. Rejected input is reported as InvalidKeyError, with OpenSSL's own
 * reason added where a library call failed.
 */
#include "lumora/iam/auth/token/rsa_key.hpp"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>

#include "lumora/iam/auth/token/base64url.hpp"
#include "lumora/iam/auth/token/jwt_errors.hpp"

namespace lumora::iam {
namespace {

// The freeing function is a template argument, so the deleter has no state and the smart pointers
// below need no function pointer at run time.
template <auto Free>
struct Deleter {
    template <typename T>
    void operator()(T* pointer) const {
        Free(pointer);
    }
};
using Bio = std::unique_ptr<BIO, Deleter<BIO_free>>;
using BigNum = std::unique_ptr<BIGNUM, Deleter<BN_free>>;
using ParamBuild = std::unique_ptr<OSSL_PARAM_BLD, Deleter<OSSL_PARAM_BLD_free>>;
using Params = std::unique_ptr<OSSL_PARAM, Deleter<OSSL_PARAM_free>>;
using KeyContext = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX_free>>;

// OpenSSL's reason for the last failure, clearing its error queue.
std::string openssl_reason() {
    // Takes the oldest queued error, then drops the rest so that they cannot be mistaken for the
    // cause of a later failure.
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return "no further detail";
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

std::shared_ptr<EVP_PKEY> owned(EVP_PKEY* key) { return std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free); }

std::shared_ptr<EVP_PKEY> read_pem(std::string_view pem, bool private_key) {
    const char* kind = private_key ? "private" : "public";
    // The memory BIO reads the caller's text in place, without a copy. Its length is passed
    // explicitly, so the view needs no terminating zero.
    Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio) throw jwt::InvalidKeyError("Cannot read an RSA " + std::string(kind) + " key: " + openssl_reason());
    EVP_PKEY* key = private_key ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr)
                                : PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr);
    if (!key) {
        throw jwt::InvalidKeyError("The " + std::string(kind) + " key is not readable PEM: " + openssl_reason());
    }
    // Ownership is taken before the type check, so a key of another kind is freed when the check
    // throws.
    auto result = owned(key);
    if (EVP_PKEY_base_id(key) != EVP_PKEY_RSA) {
        throw jwt::InvalidKeyError("The " + std::string(kind) + " key is not an RSA key");
    }
    return result;
}

// Reads a base64url member as a big-endian unsigned number: "AQAB" decodes to the bytes 1, 0, 1,
// which is 65537.
BigNum jwk_number(const nlohmann::json& jwk, const char* member) {
    auto it = jwk.find(member);
    if (it == jwk.end() || !it->is_string()) {
        throw jwt::InvalidKeyError("JSON Web Key has no text member \"" + std::string(member) + "\"");
    }
    std::string bytes;
    try {
        bytes = base64url_decode(it->get<std::string>());
    } catch (const std::invalid_argument& error) {
        throw jwt::InvalidKeyError("JSON Web Key member \"" + std::string(member) + "\": " + error.what());
    }
    BigNum number(
        BN_bin2bn(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()), nullptr));
    // The conversion cannot give a negative number, so testing for zero is enough; having no bytes
    // at all also counts as zero.
    if (!number || BN_is_zero(number.get())) {
        throw jwt::InvalidKeyError("JSON Web Key member \"" + std::string(member) + "\" is not a positive number");
    }
    return number;
}

}  // namespace

RsaPublicKey RsaPublicKey::from_pem(std::string_view pem) { return RsaPublicKey(read_pem(pem, false)); }

RsaPrivateKey RsaPrivateKey::from_pem(std::string_view pem) { return RsaPrivateKey(read_pem(pem, true)); }

RsaPublicKey RsaPublicKey::from_jwk(const nlohmann::json& jwk) {
    // The object test comes first because value() throws the JSON library's own exception on
    // anything else.
    if (!jwk.is_object() || jwk.value("kty", "") != "RSA") throw jwt::InvalidKeyError("JSON Web Key is not an RSA key");
    const BigNum n = jwk_number(jwk, "n");
    const BigNum e = jwk_number(jwk, "e");
    // The builder keeps pointers to n and e until it is converted into parameters, so both numbers
    // must stay alive until then.
    ParamBuild build(OSSL_PARAM_BLD_new());
    if (!build || !OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) ||
        !OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_E, e.get())) {
        throw jwt::InvalidKeyError("Cannot build an RSA key from a JSON Web Key: " + openssl_reason());
    }
    Params params(OSSL_PARAM_BLD_to_param(build.get()));
    KeyContext context(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    EVP_PKEY* key = nullptr;
    // The null checks precede the calls that use the pointers. These OpenSSL functions report
    // failure as zero or a negative value, hence "<= 0".
    if (!params || !context || EVP_PKEY_fromdata_init(context.get()) <= 0 ||
        EVP_PKEY_fromdata(context.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) <= 0) {
        throw jwt::InvalidKeyError("Cannot build an RSA key from a JSON Web Key: " + openssl_reason());
    }
    return RsaPublicKey(owned(key));
}

}  // namespace lumora::iam
