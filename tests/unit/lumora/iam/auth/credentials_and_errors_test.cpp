/*
 * Covers the path from login data to a token request: Credentials are filled from arguments and an
 * Environment, checked against a grant type by TokenManager, and turned into form fields by the
 * requesters. The error types at the end of that path are checked for their exact text, including
 * how a response body with broken bytes is shown. Two rules run through the tests: secrets stay
 * out of the text form of credentials, and unusable combinations fail at construction, before a
 * request is made.
 */
#include <gtest/gtest.h>

#include "lumora/iam/auth/client/api_client_error.hpp"
#include "lumora/iam/auth/client/unexpected_status.hpp"
#include "lumora/iam/auth/token/grant/credentials.hpp"
#include "lumora/iam/auth/token/grant/grant_token_requesters.hpp"
#include "lumora/iam/auth/token/token_manager.hpp"

namespace lumora::iam {
namespace {

// Explicit arguments win and the environment fills what is missing. A realm found in neither place
// stays unset instead of failing.
TEST(Credentials, FactoriesFillRealmAndClientFromTheEnvironment) {
    const Environment env = {{"KEYCLOAK_REALM", "zat"}, {"KC_ADMIN_USER", "root"}, {"KC_ADMIN_PASSWORD", "hunter22"}};
    auto service = Credentials::service("agent", "secret-value", std::nullopt, env);
    EXPECT_EQ(service.realm(), "zat");
    EXPECT_TRUE(service.is_client_credentials());
    EXPECT_EQ(Credentials::service("agent", "secret-value", std::nullopt, Environment{}).realm(), std::nullopt);
    EXPECT_EQ(Credentials::service("agent", "secret-value", "given", env).realm(), "given");

    // The administrator logs in to the master realm through admin-cli, although the environment
    // names the realm zat: KEYCLOAK_REALM plays no part here.
    auto admin = Credentials::kc_admin(std::nullopt, std::nullopt, std::nullopt, env);
    EXPECT_EQ(admin.username(), "root");
    EXPECT_EQ(admin.password(), "hunter22");
    EXPECT_EQ(admin.realm(), "master");
    EXPECT_EQ(admin.client_id(), "admin-cli");

    // Unlike the administrator, a realm user does take the realm from the environment. The client
    // falls back to the web client.
    auto user = Credentials::realm_user("ann", "pw-of-ann", std::nullopt, std::nullopt, env);
    EXPECT_EQ(user.realm(), "zat");
    EXPECT_EQ(user.client_id(), "zat:user_agent:web");
    EXPECT_FALSE(user.is_client_credentials());
}

// A secret without a password suits client_credentials but not the password grant; a user with a
// password is the other way round.
TEST(Credentials, SuitabilityByGrantType) {
    auto service = Credentials::service("agent", "secret-value", "zat", Environment{});
    auto user = Credentials::realm_user("ann", "pw-of-ann", "zat", std::nullopt, Environment{});
    EXPECT_TRUE(service.suitable_for("client_credentials"));
    EXPECT_FALSE(service.suitable_for("password"));
    EXPECT_TRUE(user.suitable_for("password"));
    EXPECT_TRUE(user.suitable_for("authorization_code"));
    EXPECT_FALSE(user.suitable_for("client_credentials"));
    // A refresh token is obtained by another grant first, so credentials alone never count as
    // suitable for it.
    EXPECT_FALSE(user.suitable_for("refresh_token"));
}

TEST(Credentials, StringFormNeverShowsSecrets) {
    auto service = Credentials::service("agent", "secret-value", "zat", Environment{});
    // Absent and hidden values read differently: '[Not set]' means no value, '[Sensitive]' a value
    // that is held but not shown.
    EXPECT_EQ(
        service.to_string(),
        "client_id: 'agent', username: '[Not set]', realm: 'zat', password: '[Not set]', client_secret: '[Sensitive]'");
    // Neither a user name nor a client id comes with this password. Only the exception type is
    // checked here, while the next case pins the message too.
    EXPECT_THROW(Credentials({.username = std::nullopt,
                              .password = "pw",
                              .realm = "r",
                              .client_id = "",
                              .client_secret_key = std::nullopt}),
                 std::invalid_argument);
    // An empty secret counts as no secret, so the constructor complains that neither value was
    // provided.
    try {
        Credentials(
            {.username = "u", .password = std::nullopt, .realm = "r", .client_id = "c", .client_secret_key = ""});
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(
            e.what(),
            "Credentials must be created with either a password or a client_secret_key but neither were provided");
    }
}

TEST(TokenManager, RefusesUnsuitableCredentialsAndUnknownGrantTypes) {
    TokenManagerArgs args;
    // Loopback address of a port where nothing listens: a constructor that sent a request would
    // fail.
    args.config = AuthConfig::from_token_url("http://127.0.0.1:9/auth/realms/zat/protocol/openid-connect/token",
                                             std::nullopt, {});
    // Has a client secret but no password, so it is a valid object that merely does not fit the
    // password grant.
    auto secret_only = Credentials({.username = std::nullopt,
                                    .password = std::nullopt,
                                    .realm = "zat",
                                    .client_id = "c",
                                    .client_secret_key = "secret-value"});
    try {
        TokenManager(secret_only, "password", args);
        FAIL();
    } catch (const std::invalid_argument& e) {
        // The message embeds the text form of the credentials, so it must show the markers and not
        // the secret.
        EXPECT_EQ(std::string(e.what()),
                  "Credentials client_id: 'c', username: '[Not set]', realm: 'zat', password: '[Not set]', "
                  "client_secret: '[Sensitive]' are not suitable for grant_type password.");
    }
    auto user = Credentials::realm_user("ann", "pw-of-ann", "zat", std::nullopt, Environment{});
    // authorization_code is refused even though suitable_for accepts it for such a user. Passing
    // that check is therefore necessary but not enough for a TokenManager.
    EXPECT_THROW(TokenManager(user, "authorization_code", args), std::invalid_argument);
    EXPECT_THROW(TokenManager(user, "refresh_token", args), std::invalid_argument);
    // Lazy: made without a single request (nothing listens on that port).
    EXPECT_NO_THROW(TokenManager(user, "password", args));

    // The base is a lone slash, with no scheme or host to build a token address from. It is
    // refused at construction, although the same credentials and grant were accepted just above.
    TokenManagerArgs empty_base;
    empty_base.config = AuthConfig::build({.base_url = "/",
                                           .realm = "zat",
                                           .frontend_url = std::nullopt,
                                           .jwt_issuer = std::nullopt,
                                           .public_key = std::nullopt,
                                           .private_key = std::nullopt,
                                           .audience = "zat"},
                                          {});
    EXPECT_THROW(TokenManager(user, "password", empty_base), std::invalid_argument);
}

// Each value is looked up on its own: first in the credentials, then in the defaults. So "ann" can
// be combined with the default password.
TEST(Credentials, ExportAnAdministratorsLoginForPasswordGrantTools) {
    struct Case {
        std::optional<std::string> username, password;
        std::optional<Environment> defaults;
        std::string expected;  // "user/password" or the failure
    };
    const Environment defaults = {{"KC_ADMIN_USER", "root"}, {"KC_ADMIN_PASSWORD", "default-pw"}};
    // The last row passes no defaults at all and must fail in the same way as a map that lacks the
    // password.
    const std::vector<Case> cases = {
        {"ann", "own-pw", defaults, "ann/own-pw"},
        {"ann", std::nullopt, defaults, "ann/default-pw"},
        {std::nullopt, std::nullopt, defaults, "root/default-pw"},
        {std::nullopt, std::nullopt, Environment{{"KC_ADMIN_PASSWORD", "default-pw"}},
         "missing username or KC_ADMIN_USER env var"},
        {"ann", std::nullopt, Environment{{"KC_ADMIN_USER", "root"}}, "missing password or KC_ADMIN_PASSWORD env var"},
        {"ann", std::nullopt, std::nullopt, "missing password or KC_ADMIN_PASSWORD env var"},
    };
    for (const auto& c : cases) {
        // A client secret makes credentials without user name or password possible.
        Credentials credentials({.username = c.username,
                                 .password = c.password,
                                 .realm = "master",
                                 .client_id = "admin-cli",
                                 .client_secret_key = "secret-value"});
        // The unrelated entry gives the failure check something to compare with: after a failure
        // the map must hold exactly this and no more.
        Environment env = {{"PATH", "/bin"}};
        std::string result;
        try {
            // Both values have to be settled before the first is written. In the fifth row the
            // user name is known and the password is not, and the name must not be left behind in
            // the map.
            credentials.to_env_vars_for_password_grant(env, c.defaults);
            // A name that was not written makes at() throw out_of_range, which the handler below
            // does not catch, so the test fails.
            result = env.at("KC_ADMIN_USER") + "/" + env.at("KC_ADMIN_PASSWORD");
        } catch (const std::invalid_argument& failure) {
            result = failure.what();
            EXPECT_EQ(env, (Environment{{"PATH", "/bin"}})) << "nothing written on failure";
        }
        EXPECT_EQ(result, c.expected);
    }
}

TEST(GrantRequesters, FormFieldsInOrder) {
    auto service = Credentials::service("agent", "secret-value", "zat", Environment{});
    auto user = Credentials::realm_user("ann", "pw-of-ann", "zat", std::nullopt, Environment{});
    using Fields = platform::http::FormFields;
    EXPECT_EQ(PasswordGrantTokenRequester().form(user), (Fields{{"username", "ann"},
                                                                {"password", "pw-of-ann"},
                                                                {"client_id", "zat:user_agent:web"},
                                                                {"grant_type", "password"},
                                                                {"scope", "openid"}}));
    EXPECT_EQ(ClientCredentialsGrantTokenRequester().form(service), (Fields{{"client_id", "agent"},
                                                                            {"client_secret", "secret-value"},
                                                                            {"grant_type", "client_credentials"},
                                                                            {"scope", "openid"}}));
    // A refresh request carries no scope, and the secret is added only when the credentials have
    // one: four fields for the service, three for the user below.
    EXPECT_EQ(RefreshTokenGrantTokenRequester().form(service, "rt"), (Fields{{"client_id", "agent"},
                                                                             {"grant_type", "refresh_token"},
                                                                             {"refresh_token", "rt"},
                                                                             {"client_secret", "secret-value"}}));
    EXPECT_EQ(RefreshTokenGrantTokenRequester().form(user, "rt"),
              (Fields{{"client_id", "zat:user_agent:web"}, {"grant_type", "refresh_token"}, {"refresh_token", "rt"}}));
    // The realm comes from the credentials, not from the base address.
    EXPECT_EQ(TokenRequester::token_url("http://h/auth", service),
              "http://h/auth/realms/zat/protocol/openid-connect/token");
}

TEST(ApiClientError, MessagesCarryPhraseDescriptionAndBody) {
    ApiClientError not_found(404);
    EXPECT_EQ(not_found.status_code(), 404);
    // No description was given, so the standard one for the status is used. The 409 below shows
    // that a given text replaces it.
    EXPECT_EQ(not_found.description(), "Nothing matches the given URI");
    EXPECT_STREQ(not_found.what(), "Status code: 404 - Not Found\n\nDescription: \nNothing matches the given URI");
    // The literal is split because a hex escape takes in as many hex digits as follow it, and b is
    // one of them. The byte 0xff cannot occur in UTF-8 and is left out of the message, which gives
    // "ab".
    ApiClientError with_body(409, "taken",
                             std::string("a\xff"
                                         "b"));
    EXPECT_STREQ(with_body.what(), "Status code: 409 - Conflict\n\nDescription: \ntaken\nResponse content:\nab");
    // 299 has no standard phrase, and the message cannot be built without one.
    EXPECT_THROW(ApiClientError(299), std::invalid_argument);
}

TEST(UnexpectedStatus, MessageShowsTheBodyWithoutUndecodableBytes) {
    // The byte 0xc3 opens a two-byte UTF-8 character, but 0x28, an opening bracket, cannot
    // continue it. Only the first byte is dropped from the message; the bracket stays.
    UnexpectedStatus failure(400, std::string("{\"error\":\"x\xc3\x28\"}"));
    EXPECT_STREQ(failure.what(), "Unexpected status code: 400\n\nResponse content:\n{\"error\":\"x(\"}");
    // content() keeps the body as received: 15 bytes, one more than the message shows.
    EXPECT_EQ(failure.content().size(), 15u);
}

}  // namespace
}  // namespace lumora::iam
