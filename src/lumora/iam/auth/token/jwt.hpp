#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lumora/iam/auth/token/jwt_errors.hpp"
#include "lumora/iam/auth/token/rsa_key.hpp"

// Compact JSON Web Tokens signed with RSA (RS256, RS384, RS512), on OpenSSL directly. No other algorithm
// is known here, so a token naming "none", an HMAC algorithm or anything else is never accepted, whatever
// a caller lists as allowed.
namespace lumora::iam::jwt {

inline constexpr const char* RS256 = "RS256";

// The compact token: header {"alg", "typ": "JWT"}, the claims in their given order, the signature.
// Throws JwtError for an algorithm this facility cannot sign with.
std::string encode(const nlohmann::ordered_json& claims, const RsaPrivateKey& key,
                   const std::string& algorithm = RS256);

// What a token must satisfy besides its signature. No leeway is granted on the time claims.
struct Expectations {
    std::vector<std::string> algorithms = {RS256};
    // "iss" must equal it when given.
    std::optional<std::string> issuer;
    // "aud" (a text or a list of texts) must contain one of them when given.
    std::optional<std::vector<std::string>> audience;
    // Unix time in whole seconds.
    std::int64_t now = 0;
};

// The "kid" of the token's header, unverified (it only picks the key to verify with); absent when the header
// names none or not as text. Throws JwtError for a token that is not three parts with a JSON object header.
std::optional<std::string> key_id(std::string_view token);

// The verified claims. Throws ExpiredSignatureError when "exp" has passed and JwtError for every other
// reason to refuse the token (malformed, algorithm not allowed, bad signature, "iat" or "nbf" in the future,
// issuer or audience not as expected).
nlohmann::json decode(std::string_view token, const RsaPublicKey& key, const Expectations& expected);

}  // namespace lumora::iam::jwt
