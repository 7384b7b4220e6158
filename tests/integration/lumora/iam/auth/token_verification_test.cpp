/*
 * Verifies signed tokens through TokenEncoding and looks at where the verifying key comes from.
 * Some tests use tokens minted by the identity server and follow key rotation and unknown key IDs;
 * others publish a hand-made key set on a local server, or configure the key directly. An invalid
 * token must end in an AuthenticationException, while a failure to get the key set must reach the
 * caller as a different error. The last test has node check a token from create_token,
 * independently of the C++ verification.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "lumora/iam/auth/auth.hpp"
#include "lumora/iam/auth/token/base64url.hpp"
#include "lumora/iam/auth/token/jwt.hpp"
#include "support/common/child_process.hpp"
#include "support/common/log_capture.hpp"
#include "support/http_server/local_http_server.hpp"
#include "support/iam/rsa_test_key.hpp"
#include "support/identity_server/identity_server.hpp"

namespace lumora::iam {
namespace {

using test_support::IdentityServer;
using test_support::RsaTestKey;

const std::string ENCODING_LOGGER = "lumora.iam.auth.token.token_encoding";

// Generated on first use and then shared, since making an RSA key is slow. Signing and the
// published key sets must use this same pair, or valid tokens would be refused.
const RsaTestKey& realm_key() {
    static const RsaTestKey key = test_support::generate_rsa_test_key();
    return key;
}

// Turns the outcome into text that can be compared: "accepted", the detail of the refusal, or an
// empty string for a refusal without one. Other exceptions pass through, so a key set that can't
// be fetched is not mistaken for a bad token.
std::string detail_of_refusal(TokenEncoding& encoding, const std::string& token) {
    try {
        encoding.decode_token(token);
        return "accepted";
    } catch (const AuthenticationException& refusal) {
        return refusal.detail().value_or("");
    }
}

TEST(RealmTokens, MintedTokensVerifyAgainstTheRealmsKeySetFetchedOnce) {
    IdentityServer& server = IdentityServer::shared();
    server.reset();
    TokenManagerArgs args;
    args.config = AuthConfig::from_token_url(server.token_url(), std::nullopt, {});
    // The args are copied here, not moved, because their config is still needed for the verifier
    // and the checks below.
    auto manager = TokenManager::client_credentials_grant(IdentityServer::AGENT_CLIENT_ID,
                                                          server.client_secret(IdentityServer::AGENT_CLIENT_ID), "zat",
                                                          Environment{}, args);

    TokenEncoding encoding(manager, args.config);
    const auto first = *manager->access_token();
    const auto claims = encoding.decode_token(first);
    EXPECT_EQ(claims["azp"], IdentityServer::AGENT_CLIENT_ID);
    EXPECT_EQ(claims["iss"], args.config->KEYCLOAK_JWT_ISSUER());

    manager->trigger_refresh(false);
    const auto second = *manager->access_token();
    ASSERT_NE(second, first);
    EXPECT_EQ(encoding.decode_token(second)["jti"].is_string(), true);
    // Two different tokens were verified, but the key set was requested once: the second check
    // used the keys already held.
    EXPECT_EQ(server.counters()["certs_requests"], 1);

    // The realm's key does not vouch for a token signed elsewhere with the same claims.
    Rs256TokenArgs forged;
    // Issuer and audience are what the realm expects and only the signing key is foreign, so the
    // refusal rests on the signature.
    forged.private_key = realm_key().private_pem;
    forged.issuer = args.config->KEYCLOAK_JWT_ISSUER();
    forged.audience = "zat";
    EXPECT_EQ(detail_of_refusal(encoding, create_token(forged)), "token is invalid");
}

// The token with its header replaced by one naming `kid`; the signature no longer matters, for no key is found.
std::string with_key_id(const std::string& token, const std::string& kid) {
    // The first dot ends the header, as base64url text contains none. Everything from that dot on,
    // payload and signature, is kept.
    return base64url_encode(nlohmann::json{{"alg", "RS256"}, {"kid", kid}}.dump()) + token.substr(token.find('.'));
}

TEST(RealmTokens, ARotatedKeyIsFetchedOnceAndMadeUpKeyIdsCauseNoRefetchStorm) {
    IdentityServer server;  // private: the rotated key stays with it
    TokenManagerArgs args;
    args.config = AuthConfig::from_token_url(server.token_url(), std::nullopt, {});
    auto manager = TokenManager::client_credentials_grant(IdentityServer::AGENT_CLIENT_ID,
                                                          server.client_secret(IdentityServer::AGENT_CLIENT_ID), "zat",
                                                          Environment{}, args);
    const auto certs_requests = [&] { return server.counters()["certs_requests"].get<int>(); };
    TokenEncoding encoding(manager, args.config);
    std::string token = *manager->access_token();
    // Makes the verifier fetch its first key set before the rotation, so that it holds only the
    // old key afterwards.
    EXPECT_EQ(detail_of_refusal(encoding, token), "accepted");

    const std::string rotated = server.control("POST", "/keys/rotate")["kid"];
    // Requests new tokens until one names the rotated key. The limit of three makes a server that
    // keeps signing with the old key fail the assertion below instead of looping forever.
    for (int i = 0; i < 3 && jwt::key_id(token) != rotated; ++i) {
        manager->trigger_refresh();
        token = *manager->access_token();
    }
    ASSERT_EQ(jwt::key_id(token), rotated);
    EXPECT_EQ(detail_of_refusal(encoding, token), "accepted");
    EXPECT_EQ(detail_of_refusal(encoding, token), "accepted");
    // One request for the first key set and one when the rotated key ID was not found in it. The
    // second check of the same token found the key in the refetched set.
    EXPECT_EQ(certs_requests(), 2);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(detail_of_refusal(encoding, with_key_id(token, "made-up-" + std::to_string(i))), "token is invalid");
    }
    EXPECT_EQ(certs_requests(), 2) << "a refetch happened within the minimum interval";

    // A fresh verifier: its first key set is new, so a made-up ID is refused at once; the next one refetches
    // once, and no more until the interval has passed.
    TokenEncoding fresh(manager, args.config);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(detail_of_refusal(fresh, with_key_id(token, "made-up-" + std::to_string(i))), "token is invalid");
    }
    // The counter belongs to the server and already stood at 2. The fresh verifier adds its first
    // fetch for made-up-0 and one refetch for made-up-1; the remaining three IDs fall within the
    // interval and add nothing.
    EXPECT_EQ(certs_requests(), 4);
    // The refused IDs did no harm to the held key set: a genuine token still verifies.
    EXPECT_EQ(detail_of_refusal(fresh, token), "accepted");
}

// Serves a key set under the realm's certificate path of a local server, counting requests.
class KeySetServer : public ::testing::Test {
protected:
    KeySetServer() {
        server_.server().Get("/auth/realms/zat/protocol/openid-connect/certs",
                             [this](const httplib::Request& request, httplib::Response& response) {
                                 // The handler runs on a server thread, while serve() changes the
                                 // answer from the test's thread.
                                 std::lock_guard lock(mutex_);
                                 ++requests_;
                                 content_type_ = request.get_header_value("Content-Type");
                                 response.status = status_;
                                 response.set_content(body_, "application/json");
                             });
    }

    // Status and body change under one lock, so a request can't get the new status with the old
    // body.
    void serve(int status, std::string body) {
        std::lock_guard lock(mutex_);
        status_ = status;
        body_ = std::move(body);
    }

    // The base URL and realm must lead to the path registered in the constructor. Without a public
    // key the verifier has to fetch the key set there; with one it makes no request. The private
    // key is the realm's, so tokens created from this config match a key set that publishes
    // realm_key().
    AuthConfig config(std::optional<std::string> public_key = std::nullopt) {
        return AuthConfig::build({.base_url = server_.url() + "/auth",
                                  .realm = "zat",
                                  .frontend_url = std::nullopt,
                                  .jwt_issuer = "https://issuer.test",
                                  .public_key = std::move(public_key),
                                  .private_key = realm_key().private_pem,
                                  .audience = "zat"},
                                 Environment{});
    }

    // Signed with the realm's private key and carrying the issuer and audience from config(), so
    // whether it is accepted depends on the key set being served.
    std::string realm_token() {
        Rs256TokenArgs args;
        args.config = config();
        return create_token(args);
    }

    test_support::LocalHttpServer server_;
    std::mutex mutex_;
    int requests_ = 0;
    std::string content_type_;
    int status_ = 200;
    std::string body_;
};

TEST_F(KeySetServer, TakesTheFirstRs256SigningKey) {
    const RsaTestKey stranger = test_support::generate_rsa_test_key();
    // The first entry is for encryption and the second for another algorithm, so the third is the
    // first that qualifies. The others hold the stranger's key, and choosing any of them would
    // make the signature check fail.
    const nlohmann::json keys = {{"keys",
                                  {stranger.jwk("enc-key", "RSA-OAEP", "enc"), stranger.jwk("rs512", "RS512"),
                                   realm_key().jwk("realm-key"), stranger.jwk("later-signing-key")}}};
    serve(200, keys.dump());
    // No token manager is given: fetching the key set and verifying work without one here.
    TokenEncoding encoding(nullptr, config());
    EXPECT_EQ(detail_of_refusal(encoding, realm_token()), "accepted");
    EXPECT_EQ(detail_of_refusal(encoding, realm_token()), "accepted");
    EXPECT_EQ(requests_, 1);
    EXPECT_EQ(content_type_, "application/x-www-form-urlencoded");
}

TEST_F(KeySetServer, AKeySetWithoutAnRs256SigningKeyMakesEveryTokenInvalid) {
    // Both entries hold the key that really signed the token, but one is marked for encryption and
    // the other for RS384. The refusal thus shows that use and algorithm are respected, not that
    // the key was wrong.
    const nlohmann::json keys = {
        {"keys", {realm_key().jwk("enc-key", "RS256", "enc"), realm_key().jwk("rs384", "RS384")}}};
    serve(200, keys.dump());
    test_support::LogCapture capture({ENCODING_LOGGER});
    TokenEncoding encoding(nullptr, config());
    // The caller sees an ordinary refusal; the actual cause appears only in the log.
    EXPECT_EQ(detail_of_refusal(encoding, realm_token()), "token is invalid");
    EXPECT_TRUE(capture.contains("Failed to get Keycloak public key"));
    EXPECT_TRUE(capture.contains("Could not find an RS256 signing key."));
}

TEST_F(KeySetServer, FailuresToGetTheKeySetReachTheCallerUnchanged) {
    struct Case {
        int status;
        std::string body;
        std::string message_part;
    };
    // One case fails by its status, one by a body that is not JSON, and one by JSON that lacks
    // "keys".
    const std::vector<Case> cases = {
        {404, R"({"error":"Realm does not exist"})", "Unexpected status code: 404"},
        {200, "<html>maintenance</html>", "is not a JSON Web Key Set"},
        {200, R"({"no_keys":[]})", "is not a JSON Web Key Set"},
    };
    for (const auto& c : cases) {
        serve(c.status, c.body);
        // Capture and verifier are new for each case, so neither log lines nor keys from an
        // earlier case can influence the result.
        test_support::LogCapture capture({ENCODING_LOGGER});
        TokenEncoding encoding(nullptr, config());
        try {
            encoding.decode_token(realm_token());
            // ADD_FAILURE records the problem and goes on, where FAIL would leave the test and
            // skip the remaining cases.
            ADD_FAILURE() << "accepted with " << c.body;
        } catch (const AuthenticationException&) {
            ADD_FAILURE() << "refused the token instead of reporting " << c.body;
        } catch (const std::exception& failure) {
            EXPECT_NE(std::string(failure.what()).find(c.message_part), std::string::npos) << failure.what();
        }
        EXPECT_TRUE(capture.contains("Failed to get Keycloak public key")) << c.body;
        EXPECT_TRUE(capture.contains("Token verification failed: ")) << c.body;
    }
}

TEST_F(KeySetServer, AConfiguredPublicKeyMeansNoRequestAtAll) {
    // The key comes from the config, so the token is accepted although the server was given no key
    // set to publish.
    TokenEncoding encoding(nullptr, config(realm_key().public_pem));
    EXPECT_EQ(detail_of_refusal(encoding, realm_token()), "accepted");
    EXPECT_EQ(requests_, 0);
}

// node's own RSA verification, as a service written in another language would check our test tokens.
constexpr const char* NODE_VERIFIER = R"(
import crypto from 'node:crypto';
const [token, pem] = process.argv.slice(-2);
const [header, payload, signature] = token.split('.');
const decode = (part) => JSON.parse(Buffer.from(part, 'base64url').toString('utf8'));
const valid = crypto.verify('RSA-SHA256', Buffer.from(`${header}.${payload}`), pem, Buffer.from(signature, 'base64url'));
console.log(JSON.stringify({ valid, header: decode(header), claims: decode(payload) }));
)";

// The script reads the last two arguments, so the token and then the key must stay at the end of
// the command. It needs module mode for its import statement and prints one line of JSON, awaited
// for at most 20 seconds.
nlohmann::json verified_by_node(const std::string& token) {
    test_support::ChildProcess node(
        {"node", "--input-type=module", "-e", NODE_VERIFIER, token, realm_key().public_pem});
    return nlohmann::json::parse(node.read_line(std::chrono::seconds(20)));
}

TEST(TestTokensElsewhere, AnIndependentVerifierAcceptsTheSignatureAndReadsTheClaims) {
    Rs256TokenArgs args;
    args.username = "ann";
    args.is_admin = true;
    args.private_key = realm_key().private_pem;
    args.issuer = "https://issuer.test";
    const std::string token = create_token(args);

    const auto result = verified_by_node(token);
    EXPECT_EQ(result["valid"], true);
    // The header is compared as a whole, so an additional field such as a key ID would fail the
    // test.
    EXPECT_EQ(result["header"], (nlohmann::json{{"alg", "RS256"}, {"typ", "JWT"}}));
    EXPECT_EQ(result["claims"]["preferred_username"], "ann");
    EXPECT_EQ(result["claims"]["iss"], "https://issuer.test");
    EXPECT_EQ(result["claims"]["realm_access"]["roles"],
              (nlohmann::json{"offline_access", "uma_authorization", "zat:admin"}));

    // The verifier is not a rubber stamp: a changed claim breaks the signature.
    args.username = "mallory";
    const std::string other = create_token(args);
    // Joins the header and payload of the second token to the signature of the first. The dot
    // comes from the second piece, because substr(0, rfind) stops just before it, so the result
    // still has three parts and only the signature is wrong.
    const std::string tampered = other.substr(0, other.rfind('.')) + token.substr(token.rfind('.'));
    EXPECT_EQ(verified_by_node(tampered)["valid"], false);
}

}  // namespace
}  // namespace lumora::iam
