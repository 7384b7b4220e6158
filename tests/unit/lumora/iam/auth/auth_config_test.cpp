/*
 * Pins how the Keycloak addresses, realm, issuer and keys are worked out, either from one token
 * URL or from override and environment maps, and how the process-wide settings are parsed. The
 * tests hand in their own Environment maps instead of setting variables in the process. Expected
 * values mostly hang on two shared constants, so the result of one route can be compared with that
 * of the other. Precedence is the main theme: a token URL beats the other sources for realm and
 * addresses, while the issuer follows a rule of its own.
 */
#include <gtest/gtest.h>

#include "lumora/iam/auth/auth_config.hpp"

namespace lumora::iam {
namespace {

// Host and port without a path or a trailing slash; the expectations append the path, so a lost
// port or a doubled slash shows up as a mismatch.
constexpr const char* S = "https://id.example.com:8443";
const std::string TOKEN_URL = std::string(S) + "/auth/realms/R/protocol/openid-connect/token";

// The URL is cut around its realms segment: what stands before it becomes the base, the segment
// after it the realm. The issuer ends at the realm, and the certificate address swaps the last
// segment, token, for certs.
TEST(AuthConfig, DerivesEverythingFromTheTokenUrl) {
    const auto config = AuthConfig::from_token_url(TOKEN_URL, std::nullopt, {});
    EXPECT_EQ(config.KEYCLOAK_REALM(), "R");
    EXPECT_EQ(config.KEYCLOAK_BASE_URL(), std::string(S) + "/auth");
    EXPECT_EQ(config.KEYCLOAK_FRONTEND_URL(), std::string(S) + "/auth");
    EXPECT_EQ(config.KEYCLOAK_OIDC_URL(), std::string(S) + "/auth/realms/R/protocol/openid-connect");
    EXPECT_EQ(config.KEYCLOAK_TOKEN_URL(), TOKEN_URL);
    EXPECT_EQ(config.KEYCLOAK_CERT_URL(), std::string(S) + "/auth/realms/R/protocol/openid-connect/certs");
    EXPECT_EQ(config.KEYCLOAK_FRONTEND_TOKEN_URL(), TOKEN_URL);
    EXPECT_EQ(config.KEYCLOAK_JWT_ISSUER(), std::string(S) + "/auth/realms/R");
    // No audience was passed in, so this is the default.
    EXPECT_EQ(config.KEYCLOAK_AUDIENCE(), "zat");
    EXPECT_EQ(config.KEYCLOAK_PUBLIC_KEY(), std::nullopt);
}

TEST(AuthConfig, DerivesFromTheEnvironmentWithoutATokenUrl) {
    // The trailing slash is deliberate: it has to be dropped, or the derived addresses would
    // contain a double slash.
    const Environment env = {{"KEYCLOAK_URL", std::string(S) + "/auth/"}, {"KEYCLOAK_REALM", "R"}};
    const AuthConfig config({}, env);
    EXPECT_EQ(config.KEYCLOAK_BASE_URL(), std::string(S) + "/auth");
    EXPECT_EQ(config.KEYCLOAK_FRONTEND_URL(), std::string(S) + "/auth");
    EXPECT_EQ(config.KEYCLOAK_JWT_ISSUER(), std::string(S) + "/auth/realms/R");
    EXPECT_EQ(config.KEYCLOAK_TOKEN_URL(), TOKEN_URL);

    // With a separate frontend address the results split. Token and certificate URLs stay on the
    // base, while the frontend token URL and the issuer move to the public host.
    Environment with_frontend = env;
    with_frontend["KEYCLOAK_FRONTEND_URL"] = "https://public.example.com/auth";
    const AuthConfig split({}, with_frontend);
    EXPECT_EQ(split.KEYCLOAK_TOKEN_URL(), TOKEN_URL);
    EXPECT_EQ(split.KEYCLOAK_CERT_URL(), std::string(S) + "/auth/realms/R/protocol/openid-connect/certs");
    EXPECT_EQ(split.KEYCLOAK_FRONTEND_TOKEN_URL(),
              "https://public.example.com/auth/realms/R/protocol/openid-connect/token");
    EXPECT_EQ(split.KEYCLOAK_JWT_ISSUER(), "https://public.example.com/auth/realms/R");
}

TEST(AuthConfig, TokenUrlEdgeCases) {
    // A trailing slash after the token segment is dropped, not read as one more segment.
    EXPECT_EQ(AuthConfig::from_token_url(TOKEN_URL + "/", std::nullopt, {}).KEYCLOAK_TOKEN_URL(), TOKEN_URL);

    // Only the derived base and frontend get a lower-case scheme. The issuer keeps the capitals as
    // given, which matters because issuers are compared as text.
    const auto capitals = AuthConfig::from_token_url(
        "HTTPS://id.example.com:8443/auth/realms/R/protocol/openid-connect/token", std::nullopt, {});
    EXPECT_EQ(capitals.KEYCLOAK_BASE_URL(), std::string(S) + "/auth");
    EXPECT_EQ(capitals.KEYCLOAK_FRONTEND_URL(), std::string(S) + "/auth");
    EXPECT_EQ(capitals.KEYCLOAK_JWT_ISSUER(), "HTTPS://id.example.com:8443/auth/realms/R");

    // Without a realms segment there is no realm to take out, so the call throws instead of
    // returning settings with an unset realm.
    EXPECT_THROW(
        AuthConfig::from_token_url("https://id.example.com/auth/protocol/openid-connect/token", std::nullopt, {}),
        std::invalid_argument);
}

TEST(AuthConfig, WithATokenUrlOnlyTheIssuerCanBeOverridden) {
    const Environment env = {{"KEYCLOAK_REALM", "other"},
                             {"KEYCLOAK_BASE_URL", "http://elsewhere"},
                             {"KEYCLOAK_FRONTEND_URL", "http://front"},
                             {"KEYCLOAK_JWT_ISSUER", "issuer-from-env"}};
    // The realm is named in three places here: R in the URL, "override" in the overrides and
    // "other" in the environment. The URL wins, and the base and frontend variables are ignored as
    // well.
    const AuthConfig config({{"KEYCLOAK_TOKEN_URL", TOKEN_URL}, {"KEYCLOAK_REALM", "override"}}, env);
    EXPECT_EQ(config.KEYCLOAK_REALM(), "R");
    EXPECT_EQ(config.KEYCLOAK_BASE_URL(), std::string(S) + "/auth");
    EXPECT_EQ(config.KEYCLOAK_FRONTEND_URL(), std::string(S) + "/auth");
    EXPECT_EQ(config.KEYCLOAK_JWT_ISSUER(), "issuer-from-env");
    // An issuer passed as an argument beats the environment, which in turn beats the one derived
    // from the URL.
    EXPECT_EQ(AuthConfig::from_token_url(TOKEN_URL, "given", env).KEYCLOAK_JWT_ISSUER(), "given");
}

TEST(AuthConfig, EnvironmentEdgeCases) {
    // Both slashes go, not just the last one.
    EXPECT_EQ(AuthConfig({}, {{"KEYCLOAK_BASE_URL", std::string(S) + "/auth//"}}).KEYCLOAK_BASE_URL(),
              std::string(S) + "/auth");
    // Only the override of that name counts, never the environment variable.
    EXPECT_EQ(AuthConfig({}, {{"KEYCLOAK_TOKEN_URL", TOKEN_URL}}).KEYCLOAK_REALM(), std::nullopt);

    // With nothing configured the base falls back to a local address and the frontend follows it,
    // but the realm stays unset: callers must be ready for nullopt.
    const AuthConfig nothing({}, {});
    EXPECT_EQ(nothing.KEYCLOAK_BASE_URL(), "http://localhost:4652/auth");
    EXPECT_EQ(nothing.KEYCLOAK_FRONTEND_URL(), "http://localhost:4652/auth");
    EXPECT_EQ(nothing.KEYCLOAK_REALM(), std::nullopt);

    // A variable set to empty text counts as set, so the default "zat" does not step in.
    EXPECT_EQ(AuthConfig({}, {{"KEYCLOAK_AUDIENCE", ""}}).KEYCLOAK_AUDIENCE(), "");
    // Default build arguments already carry the audience "zat", which hides the variable. Only an
    // explicit nullopt, as below, lets the environment through.
    EXPECT_EQ(AuthConfig::build({}, {{"KEYCLOAK_AUDIENCE", "env"}}).KEYCLOAK_AUDIENCE(), "zat");
    AuthConfigBuildArgs from_env;
    from_env.audience = std::nullopt;
    EXPECT_EQ(AuthConfig::build(from_env, {{"KEYCLOAK_AUDIENCE", "env"}}).KEYCLOAK_AUDIENCE(), "env");

    // For the keys, an override comes before the environment.
    EXPECT_EQ(AuthConfig({{"KEYCLOAK_PUBLIC_KEY", "override"}}, {{"KEYCLOAK_PUBLIC_KEY", "env"}}).KEYCLOAK_PUBLIC_KEY(),
              "override");
    EXPECT_EQ(AuthConfig({}, {{"KEYCLOAK_PRIVATE_KEY", "env"}}).KEYCLOAK_PRIVATE_KEY(), "env");
}

TEST(AuthConfig, BuildUrlNormalisesTheBase) {
    // The scheme is lower-cased and both trailing slashes go before the realm and the suffix are
    // appended. The suffix brings its own leading slash.
    EXPECT_EQ(build_url("HTTP://h/auth//", "R", "/x"), "http://h/auth/realms/R/x");
    // A question mark with no query behind it is dropped too; left in, it would turn the realm
    // path into a query. An empty suffix adds nothing.
    EXPECT_EQ(build_url("http://h/auth?", "R", ""), "http://h/auth/realms/R");
}

TEST(AuthProcessSettings, ReadsDefaultsAndRefusesAnExpiryThatIsNotAWholeNumber) {
    const auto defaults = AuthProcessSettings::from_environment({});
    EXPECT_EQ(defaults.JWT_TOKEN_EXPIRY_SECONDS, 900);
    EXPECT_EQ(defaults.KEYCLOAK_WEB_CLIENT_ID, "zat:user_agent:web");
    EXPECT_EQ(defaults.API_CLIENTS_CLIENT_ID, "zat:service:api_clients");
    EXPECT_EQ(defaults.SUT_CLIENT_SECRET, std::nullopt);
    EXPECT_EQ(defaults.HTTP_TIMEOUT, 20);
    // The timeout may have a fraction, while the token expiry has to be a whole number of seconds.
    const auto set = AuthProcessSettings::from_environment(
        {{"JWT_TOKEN_EXPIRY_SECONDS", "60"}, {"SUT_CLIENT_SECRET", "s3cr3t"}, {"HTTP_TIMEOUT", "2.5"}});
    EXPECT_EQ(set.JWT_TOKEN_EXPIRY_SECONDS, 60);
    EXPECT_EQ(set.SUT_CLIENT_SECRET, "s3cr3t");
    EXPECT_EQ(set.HTTP_TIMEOUT, 2.5);
}

TEST(AuthProcessSettings, RefusesBadValuesNamingTheVariableAndTheValue) {
    // Each row is refused for its own reason: a fraction, zero, a negative, twenty digits that
    // exceed 64 bits, a unit suffix, plain text, or a value that is not finite. 1e999 belongs to
    // the last group because it is beyond the range of a double.
    const std::vector<std::pair<std::string, std::string>> bad = {{"JWT_TOKEN_EXPIRY_SECONDS", "1.5"},
                                                                  {"JWT_TOKEN_EXPIRY_SECONDS", "0"},
                                                                  {"JWT_TOKEN_EXPIRY_SECONDS", "-60"},
                                                                  {"JWT_TOKEN_EXPIRY_SECONDS", "99999999999999999999"},
                                                                  {"JWT_TOKEN_EXPIRY_SECONDS", "15m"},
                                                                  {"HTTP_TIMEOUT", "soon"},
                                                                  {"HTTP_TIMEOUT", "0"},
                                                                  {"HTTP_TIMEOUT", "-2.5"},
                                                                  {"HTTP_TIMEOUT", "inf"},
                                                                  {"HTTP_TIMEOUT", "nan"},
                                                                  {"HTTP_TIMEOUT", "1e999"}};
    for (const auto& [variable, value] : bad) {
        try {
            AuthProcessSettings::from_environment({{variable, value}});
            // Does not leave the test, so the remaining rows still run.
            ADD_FAILURE() << variable << "=" << value << " accepted";
        } catch (const std::invalid_argument& e) {
            // Searching backwards from position 0 can only match at the start, so this is a prefix
            // test. For 15m the message must open with the variable name and further on contain
            // '15m' in quotes.
            EXPECT_EQ(std::string(e.what()).rfind(variable + " must be a ", 0), 0u) << e.what();
            EXPECT_NE(std::string(e.what()).find("'" + value + "'"), std::string::npos) << e.what();
        }
    }
}

}  // namespace
}  // namespace lumora::iam
