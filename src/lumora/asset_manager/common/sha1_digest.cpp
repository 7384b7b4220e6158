#include "lumora/asset_manager/common/sha1_digest.hpp"

#include <array>
#include <stdexcept>

#include <openssl/evp.h>

namespace lumora::asset_manager {
namespace {

// Fetched once and kept: a digest started with EVP_sha1() looks its implementation up among the providers again
// each time, under a lock, which counts when every one of many small files is hashed.
const EVP_MD* sha1_implementation() {
    static const EVP_MD* const fetched = EVP_MD_fetch(nullptr, "SHA1", nullptr);
    return fetched;
}

}  // namespace

void Sha1Digest::Free::operator()(evp_md_ctx_st* context) const { EVP_MD_CTX_free(context); }

Sha1Digest::Sha1Digest() : context_(EVP_MD_CTX_new()) {
    const EVP_MD* const sha1 = sha1_implementation();
    if (!context_ || !sha1 || EVP_DigestInit_ex(context_.get(), sha1, nullptr) != 1) {
        throw std::runtime_error("cannot start a SHA-1 digest");
    }
}

Sha1Digest::~Sha1Digest() = default;

void Sha1Digest::update(std::string_view bytes) {
    if (EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size()) != 1) {
        throw std::runtime_error("SHA-1 digest update failed");
    }
}

std::string Sha1Digest::hex() {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest;
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context_.get(), digest.data(), &length) != 1)
        throw std::runtime_error("SHA-1 digest failed");
    static constexpr char HEX[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        text.push_back(HEX[digest[i] >> 4]);
        text.push_back(HEX[digest[i] & 0x0f]);
    }
    return text;
}

}  // namespace lumora::asset_manager
