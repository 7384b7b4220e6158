/*
 * Signs claims into compact RSA tokens and checks such tokens before handing their claims back.
 * Signing and verifying both work on the encoded "header.payload" text, never on re-serialized
 * JSON, so formatting cannot change what the signature covers. decode() runs in a fixed order:
 * split, header, algorithm, signature, and only then the payload and its time, issuer and audience
 * claims. Problems with a token surface as JwtError or a class derived from it.
 */
#include "lumora/iam/auth/token/jwt.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <openssl/err.h>
#include <openssl/evp.h>

#include "lumora/iam/auth/token/base64url.hpp"

namespace lumora::iam::jwt {
namespace {

using DigestContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

DigestContext digest_context() {
    DigestContext context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!context) throw std::bad_alloc();
    return context;
}

// The digest of a known RSA algorithm, nullptr for any other name.
const EVP_MD* rsa_digest(std::string_view algorithm) {
    if (algorithm == "RS256") return EVP_sha256();
    if (algorithm == "RS384") return EVP_sha384();
    if (algorithm == "RS512") return EVP_sha512();
    return nullptr;
}

const unsigned char* bytes_of(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

// Asks OpenSSL for the signature's size first, by passing no buffer, then signs into a string of
// that size. A 2048-bit key, for example, needs 256 bytes.
std::string sign(const EVP_MD* digest, const RsaPrivateKey& key, std::string_view input) {
    auto context = digest_context();
    std::size_t length = 0;
    if (EVP_DigestSignInit(context.get(), nullptr, digest, nullptr, key.get()) != 1 ||
        EVP_DigestSign(context.get(), nullptr, &length, bytes_of(input), input.size()) != 1) {
        throw InvalidKeyError("The private key cannot sign the token");
    }
    std::string signature(length, '\0');
    if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length, bytes_of(input),
                       input.size()) != 1) {
        throw InvalidKeyError("The private key cannot sign the token");
    }
    // The second call stores the number of bytes it really wrote in length, so the string is cut
    // to that.
    signature.resize(length);
    return signature;
}

// Returns false for every OpenSSL failure, including a failed setup, not just for a mismatch.
// EVP_DigestVerify may also return negative values, hence the comparison with 1 rather than a test
// for non-zero.
bool verify(const EVP_MD* digest, const RsaPublicKey& key, std::string_view input, std::string_view signature) {
    auto context = digest_context();
    const bool valid =
        EVP_DigestVerifyInit(context.get(), nullptr, digest, nullptr, key.get()) == 1 &&
        EVP_DigestVerify(context.get(), bytes_of(signature), signature.size(), bytes_of(input), input.size()) == 1;
    // A refused signature leaves its reasons queued; they must not surface in later, unrelated failures.
    if (!valid) ERR_clear_error();
    return valid;
}

// Translates the decoder's std::invalid_argument into JwtError, so callers meet one family of
// exceptions; name only serves the message.
std::string decoded_part(std::string_view part, const char* name) {
    try {
        return base64url_decode(part);
    } catch (const std::invalid_argument& error) {
        throw JwtError(std::string("Token ") + name + " is not base64url: " + error.what());
    }
}

nlohmann::json json_object_part(std::string_view part, const char* name) {
    nlohmann::json value = nlohmann::json::parse(decoded_part(part, name), nullptr, false);
    // A failed parse gives a discarded value, which is not an object either, so this one check
    // covers both broken JSON and JSON of another kind.
    if (!value.is_object()) throw JwtError(std::string("Token ") + name + " is not a JSON object");
    return value;
}

// The members are views into the token given to split(), so that text must outlive them.
// signing_input is the header, the first dot and the payload exactly as received.
struct Parts {
    std::string_view header, payload, signature, signing_input;
};

// For "aa.bb.cc" the dots are at 2 and 5: the header is "aa", the payload is the 2 characters from
// position 3, the signature starts at 6 and the signing input is "aa.bb". A missing or a third dot
// is refused, but empty parts are not refused here.
Parts split(std::string_view token) {
    const auto first = token.find('.');
    const auto second = first == std::string_view::npos ? first : token.find('.', first + 1);
    if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos) {
        throw JwtError("Token is not made of three dot-separated parts");
    }
    return {token.substr(0, first), token.substr(first + 1, second - first - 1), token.substr(second + 1),
            token.substr(0, second)};
}

// A time claim as whole seconds (a fraction is cut off).
std::int64_t numeric_date(const nlohmann::json& claims, const char* name) {
    // at() throws the JSON library's own exception for a missing claim, so callers test contains()
    // first.
    const nlohmann::json& value = claims.at(name);
    // is_number_integer() is also true for unsigned values, which need the clamp below, so they
    // are excluded here.
    if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
    if (value.is_number_unsigned()) {
        // A value beyond the signed range is clamped to the largest std::int64_t; a plain cast
        // could turn a far-future time into a negative one.
        return static_cast<std::int64_t>(
            std::min<std::uint64_t>(value.get<std::uint64_t>(), std::numeric_limits<std::int64_t>::max()));
    }
    // The bound lies just under the std::int64_t limit of about 9.22e18, because converting a
    // double outside the range is undefined. 1700000000.9 becomes 1700000000.
    if (value.is_number_float() && std::isfinite(value.get<double>()) && std::fabs(value.get<double>()) < 9e18) {
        return static_cast<std::int64_t>(value.get<double>());
    }
    throw JwtError(std::string("The \"") + name + "\" claim must be a number of seconds");
}

// Each claim is checked only if present, so a token without "exp" does not expire here. At now =
// 1000, an "iat" or "nbf" of 1000 passes but an "exp" of 1000 has expired, as has 1000.9 once its
// fraction is cut. A token that is both expired and not yet valid is reported as not yet valid.
void check_times(const nlohmann::json& claims, std::int64_t now) {
    if (claims.contains("iat") && numeric_date(claims, "iat") > now) throw JwtError("The token is not yet valid (iat)");
    if (claims.contains("nbf") && numeric_date(claims, "nbf") > now) throw JwtError("The token is not yet valid (nbf)");
    if (claims.contains("exp") && numeric_date(claims, "exp") <= now)
        throw ExpiredSignatureError("Signature has expired");
}

void check_issuer(const nlohmann::json& claims, const std::string& issuer) {
    auto it = claims.find("iss");
    if (it == claims.end()) throw JwtError("Token is missing the \"iss\" claim");
    if (!it->is_string() || it->get<std::string>() != issuer) throw JwtError("Invalid issuer");
}

// Brings both allowed forms of "aud" to a list, then needs one common entry: expecting "a" or "b"
// accepts ["b", "c"]. An empty "aud" list, or an empty list of expected values, matches nothing
// and is refused.
void check_audience(const nlohmann::json& claims, const std::vector<std::string>& expected) {
    auto it = claims.find("aud");
    if (it == claims.end()) throw JwtError("Token is missing the \"aud\" claim");
    std::vector<std::string> audience;
    if (it->is_string()) {
        audience.push_back(it->get<std::string>());
    } else if (it->is_array() &&
               std::all_of(it->begin(), it->end(), [](const auto& entry) { return entry.is_string(); })) {
        audience = it->get<std::vector<std::string>>();
    } else {
        throw JwtError("Invalid claim format in token: \"aud\"");
    }
    const bool found = std::any_of(expected.begin(), expected.end(), [&](const std::string& wanted) {
        return std::find(audience.begin(), audience.end(), wanted) != audience.end();
    });
    if (!found) throw JwtError("Audience doesn't match");
}

}  // namespace

std::string encode(const nlohmann::ordered_json& claims, const RsaPrivateKey& key, const std::string& algorithm) {
    const EVP_MD* digest = rsa_digest(algorithm);
    if (!digest) throw JwtError("Cannot sign with the algorithm \"" + algorithm + "\"");
    // The ordered JSON type keeps "alg" before "typ" and the claims in the caller's order; the
    // default type would sort the keys.
    const nlohmann::ordered_json header = {{"alg", algorithm}, {"typ", "JWT"}};
    const std::string input = base64url_encode(header.dump()) + "." + base64url_encode(claims.dump());
    return input + "." + base64url_encode(sign(digest, key, input));
}

// Looks at the header alone; the payload and signature are neither decoded nor checked, so the
// result says nothing about whether the token is genuine.
std::optional<std::string> key_id(std::string_view token) {
    const nlohmann::json header = json_object_part(split(token).header, "header");
    auto kid = header.find("kid");
    if (kid == header.end() || !kid->is_string()) return std::nullopt;
    return kid->get<std::string>();
}

nlohmann::json decode(std::string_view token, const RsaPublicKey& key, const Expectations& expected) {
    const Parts parts = split(token);
    const nlohmann::json header = json_object_part(parts.header, "header");
    auto alg = header.find("alg");
    if (alg == header.end() || !alg->is_string()) throw JwtError("Token header names no algorithm");
    const std::string algorithm = alg->get<std::string>();
    const EVP_MD* digest = rsa_digest(algorithm);
    // Both conditions matter: the caller's list narrows the choice, while a null digest refuses a
    // name outside the three RSA ones even if the caller listed it. The digest must not be used
    // before this check.
    if (!digest ||
        std::find(expected.algorithms.begin(), expected.algorithms.end(), algorithm) == expected.algorithms.end()) {
        throw JwtError("The specified alg value is not allowed");
    }
    if (!verify(digest, key, parts.signing_input, decoded_part(parts.signature, "signature"))) {
        throw JwtError("Signature verification failed");
    }
    // The payload is decoded only after its signature has held, so no claim influences the outcome
    // before that.
    nlohmann::json claims = json_object_part(parts.payload, "payload");
    check_times(claims, expected.now);
    // An issuer or audience that is not given is not checked at all; once given, the claim becomes
    // mandatory.
    if (expected.issuer) check_issuer(claims, *expected.issuer);
    if (expected.audience) check_audience(claims, *expected.audience);
    return claims;
}

}  // namespace lumora::iam::jwt
