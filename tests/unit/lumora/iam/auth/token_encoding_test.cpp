/*
 * Takes tokens through signing and verification: the helpers or the library's create functions
 * make one, and TokenEncoding decodes it against the configured realm. Two RSA key pairs are
 * shared by the tests, the realm's own and a stranger's, each made on first use. The realm's
 * public key sits in the settings, so verification needs no network. Most tests start from valid
 * claims, change one thing and compare the outcome as text, which shows that this one change
 * caused the refusal. The last tests cover the header and base64url helpers beneath.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <regex>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "lumora/iam/auth/auth.hpp"
#include "lumora/iam/auth/token/base64url.hpp"
#include "lumora/iam/auth/token/jwt.hpp"
#include "platform/log/loggers.hpp"
#include "support/iam/rsa_test_key.hpp"

namespace lumora::iam {
namespace {

using test_support::RsaTestKey;
using Json = nlohmann::ordered_json;

// Used both in the settings and in the valid claims; if the two differed, tokens meant to be valid
// would be refused.
const std::string ISSUER = "https://identity.test/auth/realms/zat";

// Generating a key takes a noticeable moment: two for the whole binary.
const RsaTestKey& realm_key() {
    // Built on the first call and then reused, so signing and verifying within one run see the
    // same pair.
    static const RsaTestKey key = test_support::generate_rsa_test_key();
    return key;
}
const RsaTestKey& stranger_key() {
    // An unrelated pair: its signatures are well formed but do not verify with the realm's public
    // key.
    static const RsaTestKey key = test_support::generate_rsa_test_key();
    return key;
}

// Settings with the realm's key pair configured, so that nothing is fetched (nothing listens there).
AuthConfig realm_config() {
    // The public key verifies, while the private key lets create_token sign without being handed a
    // secret.
    return AuthConfig::build({.base_url = "http://127.0.0.1:9/auth",
                              .realm = "zat",
                              .frontend_url = std::nullopt,
                              .jwt_issuer = ISSUER,
                              .public_key = realm_key().public_pem,
                              .private_key = realm_key().private_pem,
                              .audience = "zat"},
                             Environment{});
}

long long now() {
    // The cast cuts off the fraction, so now() - 1 lies at least one full second in the past.
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

Json valid_claims() {
    // The audience is a list in which "zat" is not the first entry, so the check has to search it.
    // Five minutes of lifetime leave room for a slow run.
    return {{"exp", now() + 300}, {"iat", now()}, {"iss", ISSUER}, {"aud", {"rabbitmq", "zat"}}, {"sub", "s"}};
}

// The defaults give a token the realm accepts; a case overrides just the key or the algorithm it
// is about.
std::string sign_rs(const Json& claims, const RsaTestKey& key = realm_key(), const std::string& alg = "RS256") {
    return jwt::encode(claims, RsaPrivateKey::from_pem(key.private_pem), alg);
}

// A token with any header and signature, as an attacker would write it.
std::string forged(const Json& header, const Json& claims, const std::string& signature) {
    // The signature is encoded as given and never computed. An empty one still leaves the second
    // dot, so the token keeps its three parts.
    return base64url_encode(header.dump()) + "." + base64url_encode(claims.dump()) + "." + base64url_encode(signature);
}

std::string hmac_sha256(const std::string& secret, const std::string& data) {
    // Large enough for any OpenSSL digest; HMAC reports the real length, 32 bytes for SHA-256.
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
         reinterpret_cast<const unsigned char*>(data.data()), data.size(), out, &length);
    // The length is passed explicitly because a digest may contain zero bytes.
    return std::string(reinterpret_cast<char*>(out), length);
}

// The token signed as HS256 with the realm's public key text as the shared secret.
std::string hs256_with_public_key(const Json& claims) {
    const std::string input = base64url_encode(Json{{"alg", "HS256"}, {"typ", "JWT"}}.dump()) + "." +
                              base64url_encode(claims.dump());
    // A verifier that let the token's header choose the algorithm would use the public key text as
    // the HMAC secret and find this signature correct. The refusal must therefore come from the
    // list of algorithms.
    return input + "." + base64url_encode(hmac_sha256(realm_key().public_pem, input));
}

// Takes what follows the last dot. Without a dot, npos + 1 wraps to 0 and the whole text is
// decoded.
std::string signature_of(const std::string& token) { return base64url_decode(token.substr(token.rfind('.') + 1)); }

// The detail of the refusal, or "accepted".
std::string outcome(TokenEncoding& encoding, const std::string& token, const DecodeTokenArgs& args = {}) {
    // Only AuthenticationException is turned into text. Any other exception escapes and fails the
    // test, so even malformed input has to end in a proper refusal.
    try {
        encoding.decode_token(token, args);
        return "accepted";
    } catch (const AuthenticationException& refusal) {
        EXPECT_EQ(refusal.status(), 401);
        EXPECT_EQ(refusal.title(), "Authentication Failure");
        return refusal.detail().value_or("");
    }
}

TEST(TokenVerification, AcceptsAValidTokenAndReturnsItsClaims) {
    TokenEncoding encoding(nullptr, realm_config());
    const auto claims = encoding.decode_token(sign_rs(valid_claims()));
    EXPECT_EQ(claims["sub"], "s");
    EXPECT_EQ(claims["iss"], ISSUER);
}

TEST(TokenVerification, RefusesTokensThatFailAnyCheckWithoutLeeway) {
    // Both lambdas start from fresh valid claims on each call, so one case cannot affect the next.
    auto with = [](const std::string& key, const nlohmann::json& value) {
        Json claims = valid_claims();
        claims[key] = value;
        return claims;
    };
    auto without = [](const std::string& key) {
        Json claims = valid_claims();
        claims.erase(key);
        return claims;
    };
    const std::string valid = sign_rs(valid_claims());
    // Correctly signed by the realm as well. Joined with the signature of the other token, it
    // gives a payload that fails only because the signature covers different bytes.
    const std::string other_payload = sign_rs(with("sub", "someone-else"));
    struct Case {
        std::string name;
        std::string token;
        std::string expected;
    };
    // Expiry alone has a detail of its own; the other failures share one text. An exp that is not
    // a number counts as invalid, not as expired.
    const std::vector<Case> cases = {
        {"exp one second ago", sign_rs(with("exp", now() - 1)), "token has expired"},
        {"exp long ago", sign_rs(with("exp", 1000)), "token has expired"},
        {"exp is text", sign_rs(with("exp", "tomorrow")), "token is invalid"},
        {"iat in the future", sign_rs(with("iat", now() + 60)), "token is invalid"},
        {"nbf in the future", sign_rs(with("nbf", now() + 60)), "token is invalid"},
        {"other issuer", sign_rs(with("iss", "https://elsewhere.test/auth/realms/zat")), "token is invalid"},
        {"no issuer", sign_rs(without("iss")), "token is invalid"},
        {"audience lacks zat", sign_rs(with("aud", {"rabbitmq"})), "token is invalid"},
        {"audience text other", sign_rs(with("aud", "tessary")), "token is invalid"},
        {"no audience", sign_rs(without("aud")), "token is invalid"},
        {"signed by a stranger", sign_rs(valid_claims(), stranger_key()), "token is invalid"},
        {"payload swapped", other_payload.substr(0, other_payload.rfind('.')) + valid.substr(valid.rfind('.')),
         "token is invalid"},
        {"two parts", valid.substr(0, valid.rfind('.')), "token is invalid"},
        {"four parts", valid + ".x", "token is invalid"},
        {"not base64url", "a*b.c.d", "token is invalid"},
        {"empty", "", "token is invalid"},
    };
    TokenEncoding encoding(nullptr, realm_config());
    for (const auto& c : cases) EXPECT_EQ(outcome(encoding, c.token), c.expected) << c.name;
    // The audience claim may be a list or a single text; both forms have to be understood.
    EXPECT_EQ(outcome(encoding, sign_rs(with("aud", "zat"))), "accepted") << "a single audience text";
}

TEST(TokenVerification, RefusesEveryAlgorithmButTheAllowedRsaOnes) {
    const Json claims = valid_claims();
    const std::string rs256 = sign_rs(claims);
    struct Case {
        std::string name;
        std::string token;
        std::optional<std::vector<std::string>> algorithms;
        std::string expected;
    };
    // A caller's list can choose among RSA algorithms but cannot bring in others: none and HS256
    // stay refused even when listed, while RS512 passes once it is listed. Names are matched
    // exactly, so small letters fail.
    const std::vector<Case> cases = {
        {"none without signature", forged({{"alg", "none"}, {"typ", "JWT"}}, claims, ""), std::nullopt,
         "token is invalid"},
        {"none allowed by the caller", forged({{"alg", "none"}}, claims, ""), std::vector<std::string>{"none", "RS256"},
         "token is invalid"},
        {"none with a valid RS256 signature", forged({{"alg", "none"}}, claims, signature_of(rs256)), std::nullopt,
         "token is invalid"},
        {"HS256 keyed with the public key", hs256_with_public_key(claims), std::nullopt, "token is invalid"},
        {"HS256 allowed by the caller", hs256_with_public_key(claims), std::vector<std::string>{"HS256", "RS256"},
         "token is invalid"},
        {"RS512 when only RS256 is allowed", sign_rs(claims, realm_key(), "RS512"), std::nullopt, "token is invalid"},
        {"algorithm in small letters", forged({{"alg", "rs256"}}, claims, signature_of(rs256)), std::nullopt,
         "token is invalid"},
        {"no algorithm", forged({{"typ", "JWT"}}, claims, signature_of(rs256)), std::nullopt, "token is invalid"},
        {"algorithm not text", forged({{"alg", 256}}, claims, signature_of(rs256)), std::nullopt, "token is invalid"},
        {"RS512 allowed by the caller", sign_rs(claims, realm_key(), "RS512"), std::vector<std::string>{"RS512"},
         "accepted"},
    };
    TokenEncoding encoding(nullptr, realm_config());
    for (const auto& c : cases) {
        DecodeTokenArgs args;
        // With nullopt the default list applies, which accepts RS256 but not RS512.
        args.algorithms = c.algorithms;
        EXPECT_EQ(outcome(encoding, c.token, args), c.expected) << c.name;
    }
}

TEST(TokenVerification, RefusalKeepsItsReasonAsNestedCause) {
    // The outward detail is the same for many failures, so the precise reason travels as a nested
    // exception that the log description can unfold.
    TokenEncoding encoding(nullptr, realm_config());
    Json claims = valid_claims();
    claims["iss"] = "https://elsewhere.test";
    try {
        encoding.decode_token(sign_rs(claims));
        FAIL() << "accepted";
    } catch (const AuthenticationException&) {
        // current_exception() yields the refusal only while it is being handled, so the
        // description has to be made inside this handler.
        EXPECT_NE(platform::log::describe_exception(std::current_exception()).find("Invalid issuer"),
                  std::string::npos);
    }
}

TEST(TokenVerification, CallerArgumentsReplaceTheSettings) {
    TokenEncoding encoding(nullptr, realm_config());
    Json claims = valid_claims();
    // Three things differ from the settings: issuer, audience and signing key. The token passes
    // only when the arguments replace all three.
    claims["iss"] = "https://other.test";
    claims["aud"] = "tessary";
    const std::string token = sign_rs(claims, stranger_key());
    EXPECT_EQ(outcome(encoding, token), "token is invalid");
    DecodeTokenArgs args;
    args.public_key = RsaPublicKey::from_pem(stranger_key().public_pem);
    args.issuer = "https://other.test";
    // One match is enough: the claim holds "tessary", the second entry.
    args.audience = {"zat", "tessary"};
    EXPECT_EQ(outcome(encoding, token, args), "accepted");
}

// The key is parsed in the constructor, so a wrong setting shows when the object is made and not
// at the first token.
TEST(TokenVerification, ConfiguredKeyMustBeAnRsaPublicKey) {
    auto config_with = [](const std::string& pem) {
        return AuthConfig::build({.base_url = "http://127.0.0.1:9/auth",
                                  .realm = "zat",
                                  .frontend_url = std::nullopt,
                                  .jwt_issuer = ISSUER,
                                  .public_key = pem,
                                  .private_key = std::nullopt,
                                  .audience = "zat"},
                                 Environment{});
    };
    EXPECT_THROW(TokenEncoding(nullptr, config_with("not a key")), jwt::InvalidKeyError);
    // Readable PEM, but of the wrong kind: a private key is not accepted in place of a public one.
    EXPECT_THROW(TokenEncoding(nullptr, config_with(realm_key().private_pem)), jwt::InvalidKeyError);
}

TEST(TokenVerification, TimeLimitMustBeFiniteAndPositive) {
    // NaN needs a check of its own, since a comparison such as NaN <= 0 is false.
    for (double bad : {0.0, -1.0, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
        EXPECT_THROW(TokenEncoding(nullptr, realm_config(), bad), std::invalid_argument) << bad;
    }
    EXPECT_EQ(TokenEncoding(nullptr, realm_config(), 1e300).http_timeout(), 1e300);  // kept, bounded when used
}

TEST(TestTokens, ALifetimeOfAnyLengthSaturatesInsteadOfOverflowing) {
    TokenEncoding encoding(nullptr, realm_config());
    Rs256TokenArgs args;
    args.config = realm_config();
    // Adding the current time to this duration would overflow a signed 64-bit number. The expiry
    // has to stop at the largest value, and decoding must still treat it as lying in the future.
    args.duration = std::chrono::seconds(std::numeric_limits<long long>::max());
    EXPECT_EQ(encoding.decode_token(create_token(args))["exp"], std::numeric_limits<long long>::max());
}

TEST(TestTokens, CarryTheirClaimsInOrderAndVerify) {
    TokenEncoding encoding(nullptr, realm_config());
    // Taken once and handed over, so the issue and expiry claims can be compared exactly below.
    const auto issued = std::chrono::system_clock::now();
    Rs256TokenArgs args;
    args.username = "ann";
    args.issue_time = issued;
    args.duration = std::chrono::seconds(120);
    args.groups = {"/team"};
    args.resource_access = {{"zat", {{"roles", {to_string(ClientRole::ASSET_VIEW)}}}}};
    args.config = realm_config();
    const std::string token = create_token(args);

    // Cuts out the part between the two dots. For "h.p.s" they are at 1 and 3, so the cut starts
    // at 2 and is 3 - 1 - 1 = 1 character long.
    const std::string payload =
        base64url_decode(token.substr(token.find('.') + 1, token.rfind('.') - token.find('.') - 1));
    std::vector<std::string> keys;
    // ordered_json keeps the order of the text, whereas plain nlohmann::json would sort the keys
    // and hide a changed order.
    const Json parsed = Json::parse(payload);
    for (const auto& [key, value] : parsed.items()) keys.push_back(key);
    EXPECT_EQ(keys,
              (std::vector<std::string>{"jti", "exp", "iat", "iss", "aud", "azp", "scope", "typ", "preferred_username",
                                        "groups", "sub", "realm_access", "resource_access"}));

    const auto claims = encoding.decode_token(token);
    // Claims hold whole seconds, so the fraction is cut off here in the same way.
    const long long iat = std::chrono::duration_cast<std::chrono::seconds>(issued.time_since_epoch()).count();
    EXPECT_EQ(claims["iat"], iat);
    EXPECT_EQ(claims["exp"], iat + 120);
    EXPECT_EQ(claims["iss"], ISSUER);
    EXPECT_EQ(claims["aud"], nlohmann::json::array({"zat"}));
    // Compared with the process settings instead of a literal, so the check follows the client id
    // configured there.
    EXPECT_EQ(claims["azp"], AuthConfig::process_settings().KEYCLOAK_WEB_CLIENT_ID);
    EXPECT_EQ(claims["scope"], "profile email openid");
    EXPECT_EQ(claims["typ"], "Bearer");
    EXPECT_EQ(claims["preferred_username"], "ann");
    EXPECT_EQ(claims["groups"], nlohmann::json::array({"/team"}));
    EXPECT_EQ(claims["resource_access"]["zat"]["roles"], nlohmann::json::array({"zat:asset:view"}));
    // Eight, four, four, four and twelve lower-case hex digits; regex_match has to cover the whole
    // text.
    const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
    EXPECT_TRUE(std::regex_match(claims["jti"].get<std::string>(), uuid));
    EXPECT_TRUE(std::regex_match(claims["sub"].get<std::string>(), uuid));
    EXPECT_NE(claims["jti"], claims["sub"]);
}

TEST(TestTokens, RoleFlagsDecideTheRealmRoles) {
    struct Case {
        bool admin, agent, service, api_client;
        std::vector<std::string> extra_roles;
    };
    // The flags are not simply added up. Service or API client suppresses admin, agent suppresses
    // API client, and with no flag set the plain user role is given. The third row has admin and
    // service set and gets only the service account role.
    const std::vector<Case> cases = {
        {false, false, false, false, {"zat:user"}},
        {true, false, false, false, {"zat:admin"}},
        {true, false, true, false, {"realm_role:zat:service_account"}},
        {false, true, false, true, {"realm_role:zat:zat_agent", "realm_role:zat:service_account"}},
        {true, false, false, true, {"realm_role:zat:api_client", "realm_role:zat:service_account"}},
    };
    for (const auto& c : cases) {
        Rs256TokenArgs args;
        args.is_admin = c.admin;
        args.is_agent = c.agent;
        args.is_service = c.service;
        args.is_api_client = c.api_client;
        args.realm_access = {{"roles", {"offline_access", "custom"}}};
        args.config = realm_config();
        const auto claims = TokenEncoding(nullptr, realm_config()).decode_token(create_rs256_token(args));
        // The caller's roles come first in their own order, then uma_authorization, then the roles
        // the flags give. The vectors are compared in order.
        std::vector<std::string> expected = {"offline_access", "custom", "uma_authorization"};
        expected.insert(expected.end(), c.extra_roles.begin(), c.extra_roles.end());
        EXPECT_EQ(claims["realm_access"]["roles"].get<std::vector<std::string>>(), expected)
            << c.admin << c.agent << c.service << c.api_client;
    }
}

TEST(TestTokens, EncodingTokensHaveAnEmptyAudienceUnlessGivenAndSignWithTheGivenSecret) {
    TokenEncoding encoding(nullptr, realm_config());
    DecodeTokenArgs empty_audience;
    // Without an argument the audience claim is empty text, so verification succeeds only when
    // empty text is asked for. The check against the configured "zat" refuses the same kind of
    // token.
    empty_audience.audience = {""};
    EXPECT_EQ(encoding.decode_token(encoding.create_token(), empty_audience)["aud"], "");
    EXPECT_EQ(outcome(encoding, encoding.create_token()), "token is invalid");

    CreateTokenArgs args;
    args.audience = Audience::ZAT;
    EXPECT_EQ(encoding.decode_token(encoding.create_token(args))["aud"], "zat");

    // The audience set above stays in place, so key and issuer are now the only differences from
    // the settings.
    args.jwt_secret = stranger_key().private_pem;
    args.issuer = "https://other.test";
    const auto token = encoding.create_token(args);
    EXPECT_EQ(outcome(encoding, token), "token is invalid");
    // Sets just the key and the issuer; the audience is still checked against the configured
    // "zat".
    DecodeTokenArgs strangers;
    strangers.public_key = RsaPublicKey::from_pem(stranger_key().public_pem);
    strangers.issuer = "https://other.test";
    EXPECT_EQ(outcome(encoding, token, strangers), "accepted");
}

TEST(TestTokens, NeedAPrivateKey) {
    Rs256TokenArgs args;
    args.config = AuthConfig::build({.base_url = "http://127.0.0.1:9/auth",
                                     .realm = "zat",
                                     .frontend_url = std::nullopt,
                                     .jwt_issuer = ISSUER,
                                     .public_key = std::nullopt,
                                     .private_key = std::nullopt,
                                     .audience = "zat"},
                                    Environment{});
    // Neither the settings nor the arguments hold a private key, so signing has to fail instead of
    // producing an unsigned token.
    EXPECT_THROW(create_rs256_token(args), jwt::InvalidKeyError);
    // A public key cannot sign, so it is refused in this place.
    args.private_key = realm_key().public_pem;
    EXPECT_THROW(create_rs256_token(args), jwt::InvalidKeyError);
}

TEST(AuthorizationHeader, TokenIsWhatFollowsTheSchemeWithoutBlanks) {
    // The scheme is matched in any case and blanks around the token are dropped. A header with
    // nothing after the scheme gives empty text, while a different scheme throws.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Bearer abc.def.ghi", "abc.def.ghi"},
        {"bearer    abc.def.ghi ", "abc.def.ghi"},
        {"Bearer", ""},
    };
    for (const auto& [header, token] : cases) EXPECT_EQ(get_token_from_header(header), token) << header;
    EXPECT_THROW(get_token_from_header("Basic dXNlcjpwYXNz"), std::invalid_argument);
    EXPECT_EQ(authorization_value("Bearer", "t0k"), "Bearer t0k");
    // An empty scheme adds no leading blank.
    EXPECT_EQ(authorization_value("", "t0k"), "t0k");
}

TEST(Base64Url, RoundTripsEveryLengthAndRefusesForeignText) {
    std::string bytes;
    // Lengths 0 to 39 cover each remainder modulo 3, where the encoded tail has a different size.
    for (int i = 0; i < 40; ++i) {
        EXPECT_EQ(base64url_decode(base64url_encode(bytes)), bytes);
        // The sum wraps into a single byte: 250 at first, then 287 - 256 = 31, so high and low
        // values are mixed.
        bytes += static_cast<char>(i * 37 + 250);
    }
    // The 16 bits split into 62, 63 and, padded with two zero bits, 60. That covers both
    // characters in which this alphabet differs from standard base64, and shows that no padding is
    // written.
    EXPECT_EQ(base64url_encode("\xfb\xff"), "-_8");
    // A padding sign, two characters of the standard alphabet, and a length of 5: one character
    // left over after a group of four carries six bits, too few for a byte.
    for (const char* text : {"ab=c", "a+b/", "abcde"})
        EXPECT_THROW(base64url_decode(text), std::invalid_argument) << text;
}

}  // namespace
}  // namespace lumora::iam
