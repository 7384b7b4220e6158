// Bearer tokens and the identity server's key set. A token is refused with JwtError (ExpiredSignatureError
// among them) and a key with InvalidKeyError, nothing else. Tokens whose header and claims are fuzzed but
// whose signature is real reach the claim checks: a token that passes them satisfies every expectation.
#include <algorithm>
#include <cstdint>
#include <memory>

#include <fuzzer/FuzzedDataProvider.h>
#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include "lumora/iam/auth/token/base64url.hpp"
#include "lumora/iam/auth/token/jwt.hpp"
#include "support/property.hpp"

namespace {

namespace iam = lumora::iam;
namespace jwt = lumora::iam::jwt;
using nlohmann::json;

constexpr std::int64_t NOW = 1700000000;
const std::string ISSUER = "https://id.example.com/realms/zat";
const std::string AUDIENCE = "zat";

// A key pair made for this run (small, for speed: the size does not matter to the parsing under test).
struct TestKeys {
    std::unique_ptr<iam::RsaPrivateKey> signing;
    std::unique_ptr<iam::RsaPublicKey> verifying;
};

std::string pem_of(EVP_PKEY* key, bool is_private) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    const int written = is_private ? PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr)
                                   : PEM_write_bio_PUBKEY(bio.get(), key);
    if (written != 1) std::abort();
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

const TestKeys& test_keys() {
    static const TestKeys keys = [] {
        std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_RSA_gen(1024), EVP_PKEY_free);
        if (!key) std::abort();
        TestKeys made;
        made.signing = std::make_unique<iam::RsaPrivateKey>(iam::RsaPrivateKey::from_pem(pem_of(key.get(), true)));
        made.verifying = std::make_unique<iam::RsaPublicKey>(iam::RsaPublicKey::from_pem(pem_of(key.get(), false)));
        return made;
    }();
    return keys;
}

std::vector<std::string> pick_algorithms(FuzzedDataProvider& provider) {
    std::vector<std::string> algorithms;
    for (const char* name : {"RS256", "RS384", "RS512", "HS256", "none"}) {
        if (provider.ConsumeBool()) algorithms.emplace_back(name);
    }
    return algorithms;
}

std::int64_t seconds_of(const json& value) {
    if (value.is_number_float()) return static_cast<std::int64_t>(value.get<double>());
    if (value.is_number_unsigned()) {
        return static_cast<std::int64_t>(std::min<std::uint64_t>(value.get<std::uint64_t>(), INT64_MAX));
    }
    return value.get<std::int64_t>();
}

// What an accepted token must satisfy, checked on the claims that decode returned.
void check_accepted(const json& claims, const jwt::Expectations& expected) {
    FUZZ_EXPECT(claims.is_object(), "accepted claims are not an object");
    if (claims.contains("exp")) FUZZ_EXPECT(seconds_of(claims["exp"]) > NOW, "an expired token was accepted");
    for (const char* name : {"iat", "nbf"}) {
        if (claims.contains(name)) FUZZ_EXPECT(seconds_of(claims[name]) <= NOW, "a token from the future was accepted");
    }
    FUZZ_EXPECT(claims.value("iss", json()) == *expected.issuer, "a token of another issuer was accepted");
    const json& audience = claims.at("aud");
    const bool for_us = audience.is_string() ? audience == AUDIENCE
                                             : std::find(audience.begin(), audience.end(), AUDIENCE) != audience.end();
    FUZZ_EXPECT(for_us, "a token for another audience was accepted");
}

jwt::Expectations expectations(std::vector<std::string> algorithms) {
    jwt::Expectations expected;
    expected.algorithms = std::move(algorithms);
    expected.issuer = ISSUER;
    expected.audience = std::vector<std::string>{AUDIENCE};
    expected.now = NOW;
    return expected;
}

// A token with the fuzzed header and claims texts and a real RS256 signature over them.
void check_signed_token(FuzzedDataProvider& provider) {
    const jwt::Expectations expected = expectations(pick_algorithms(provider));
    const std::string header = provider.ConsumeRandomLengthString(256);
    const std::string claims = provider.ConsumeRemainingBytesAsString();
    // The encoder writes a header of its own, so the signature over the fuzzed parts is made here.
    const std::string input = iam::base64url_encode(header) + "." + iam::base64url_encode(claims);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    std::size_t length = 0;
    if (EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, test_keys().signing->get()) != 1 ||
        EVP_DigestSign(context.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(input.data()),
                       input.size()) != 1) {
        std::abort();
    }
    std::string signature(length, '\0');
    EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                   reinterpret_cast<const unsigned char*>(input.data()), input.size());
    const std::string token = input + "." + iam::base64url_encode(signature);
    try {
        check_accepted(jwt::decode(token, *test_keys().verifying, expected), expected);
    } catch (const jwt::JwtError&) {
    }
}

// A key set from the certificate endpoint, and a token checked against each of its keys.
void check_key_set(FuzzedDataProvider& provider) {
    const json key_set = json::parse(provider.ConsumeRandomLengthString(1024), nullptr, false);
    const std::string token = provider.ConsumeRemainingBytesAsString();
    if (!key_set.is_object() || !key_set.contains("keys") || !key_set["keys"].is_array()) return;
    for (const json& jwk : key_set["keys"]) {
        try {
            const iam::RsaPublicKey key = iam::RsaPublicKey::from_jwk(jwk);
            (void)jwt::decode(token, key, expectations({jwt::RS256}));
        } catch (const jwt::InvalidKeyError&) {
        } catch (const jwt::JwtError&) {
        }
    }
}

void check_base64url(FuzzedDataProvider& provider) {
    const std::string text = provider.ConsumeRemainingBytesAsString();
    FUZZ_EXPECT(iam::base64url_decode(iam::base64url_encode(text)) == text, "base64url does not round-trip");
    try {
        const std::string bytes = iam::base64url_decode(text);
        FUZZ_EXPECT(iam::base64url_decode(iam::base64url_encode(bytes)) == bytes, "base64url does not round-trip");
    } catch (const std::invalid_argument&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider provider(data, size);
    switch (provider.ConsumeIntegralInRange(0, 2)) {
        case 0: check_signed_token(provider); break;
        case 1: check_key_set(provider); break;
        default: check_base64url(provider); break;
    }
    return 0;
}
