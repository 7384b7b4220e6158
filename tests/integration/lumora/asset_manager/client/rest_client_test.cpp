// The REST client and the error translation against the sandbox asset server.
#include <gtest/gtest.h>

#include "asset_client_test_support.hpp"
#include "lumora/asset_manager/client/translate_exceptions.hpp"
#include "lumora/asset_manager/common/exceptions.hpp"
#include "lumora/iam/auth/auth_config.hpp"
#include "lumora/iam/auth/token/token_manager.hpp"
#include "support/common/log_capture.hpp"

namespace asset_client_test {
namespace {
namespace am = lumora::asset_manager;

// server() is shared state that outlives a test, so a fault left set would disturb whatever runs
// next. TearDown clears faults even when a fatal assertion ends the test early.
class RestClientTest : public ::testing::Test {
protected:
    void TearDown() override { server().clear_faults(); }

    // Adds two assets and returns only the second. The helper has to exist first because the
    // second asset's dependency is declared by the helper's name and its version "v1". The spaces
    // in the version name and in one script path make the tests depend on URL encoding.
    nlohmann::json add_suite() {
        const nlohmann::json helper = server().add_asset(
            {{"name", unique_name("Helper")}, {"versions", {{{"name", "v1"}, {"files", {{"h.txt", "h"}}}}}}});
        return server().add_asset({{"name", unique_name("Rest")},
                                   {"versions",
                                    {{{"name", "v 1"},
                                      {"files", {{"Scripts/a b.script", "first"}, {"data/x.txt", "xx"}}},
                                      {"dependencies", {{{"asset", helper["name"]}, {"version", "v1"}}}}}}}});
    }
};

TEST_F(RestClientTest, ReadsRecordsListsAndFilesOfAnAssetWithItsEncodedNames) {
    const nlohmann::json added = add_suite();
    const am::Uuid id = asset_id(added);
    AssetManager manager(sandbox_config());
    am::AssetManagerClient& client = manager.client();

    const auto asset = client.get_asset(id);
    ASSERT_TRUE(asset);
    EXPECT_EQ(asset->name, added["name"].get<std::string>());
    ASSERT_TRUE(asset->latest_version);
    EXPECT_EQ(asset->latest_version->name, "v 1");

    // The filter is the unique name made in add_suite(), so exactly one record is expected however
    // many other assets the server holds.
    const auto listed = client.list_assets(false, added["name"].get<std::string>());
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].id, id);

    // A space in a version name travels as %20.
    const auto version = client.get_asset_version(id, "v 1");
    ASSERT_TRUE(version);
    EXPECT_EQ(version->asset.name, added["name"].get<std::string>());
    // The suite has a single version, so looking it up by its own id, as the latest one and as the
    // whole version list must give equal records.
    EXPECT_EQ(client.get_asset_version_by_id(version->id()), version);
    EXPECT_EQ(client.get_latest_asset_version(id), version);
    EXPECT_EQ(client.list_asset_versions(id), std::vector<am::Version>{*version});

    const auto index = client.get_index(id, "v 1");
    ASSERT_TRUE(index);
    EXPECT_EQ(index->version_url, version->url);
    EXPECT_TRUE(index->get_entry("Scripts/a b.script"));

    const auto dependencies = client.list_dependencies(id, "v 1");
    ASSERT_EQ(dependencies.size(), 1u);
    // This follows the dependency backwards: the id found in the suite's dependency list belongs
    // to the helper, whose version "v1" must name the suite's version as its only dependant.
    EXPECT_EQ(client.list_dependants(*dependencies[0].asset.id, "v1"), std::vector<am::Version>{*version});

    // The file path is encoded twice, so its "/" reaches the server as one path segment.
    EXPECT_EQ(client.get_latest_version_file(id, "Scripts/a b.script"), "first");
    // The version also holds data/x.txt, which must not appear here: one entry comes back, and it
    // lists the script path alone.
    const auto scripts = client.get_latest_version_scripts(id);
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_EQ(scripts[0].scripts, std::vector<std::string>{"Scripts/a b.script"});
    EXPECT_EQ(client.ping(), (nlohmann::json{{"status", "ok"}}));
}

TEST_F(RestClientTest, LockAnswerIsDecodedTwiceAndLockLifecycleMapsProblems) {
    const am::Uuid id = asset_id(add_suite());
    AssetManager manager(sandbox_config());
    am::AssetManagerClient& client = manager.client();
    const auto version = client.get_latest_asset_version(id);

    const auto lock = client.lock_asset(id, version->url);
    ASSERT_TRUE(lock);
    // The lock belongs to the account behind the client's credentials, whose user name is the
    // client id with a "service-account-" prefix.
    EXPECT_EQ(lock->user, "service-account-" + std::string(AssetStoreServer::AGENT_CLIENT_ID));
    EXPECT_EQ(client.get_asset_lock_details(id), lock);
    client.unlock_asset(id);
    // Asking for the details of a released lock is an error rather than an empty result, so this
    // also proves that unlock_asset() took effect.
    EXPECT_THROW(am::translate_exceptions([&] { return client.get_asset_lock_details(id); }),
                 am::AssetLockDoesNotExistException);
}

TEST_F(RestClientTest, ErrorAnswersBecomeTheExceptionsOfTheirProblemTypes) {
    const am::Uuid id = asset_id(add_suite());
    AssetManager manager(sandbox_config());
    am::AssetManagerClient& client = manager.client();
    // A well-formed UUID, so the lookup fails because the asset is absent and not because the id
    // cannot be parsed.
    const am::Uuid missing = *am::parse_uuid("00000000-0000-4000-8000-000000000000");

    try {
        am::translate_exceptions([&] { return client.get_asset(missing); });
        FAIL() << "no exception";
    } catch (const am::AssetDoesNotExistException& error) {
        EXPECT_EQ(std::string(error.what()), "Asset 00000000-0000-4000-8000-000000000000 does not exist");
        // The translated exception must carry the HTTPError it came from. std::rethrow_if_nested
        // does nothing when there is no nested exception, so this expectation fails if the cause
        // is lost.
        EXPECT_THROW(std::rethrow_if_nested(error), am::HTTPError);
    }
    EXPECT_THROW(am::translate_exceptions([&] { return client.get_asset_version(id, "nope"); }),
                 am::VersionDoesNotExistException);
    // This call takes a plain string, so a malformed id can be passed in, unlike the calls that
    // need an am::Uuid.
    EXPECT_THROW(am::translate_exceptions([&] { return client.get_asset_version_by_id("not-a-uuid"); }),
                 am::InvalidUUIDException);

    // This configuration has only an address and no credentials. The asset it asks for exists, so
    // the exception can only come from the missing authorization.
    AssetManager anonymous(AssetManagerConfig(server().address()));
    EXPECT_THROW(am::translate_exceptions([&] { return anonymous.client().get_asset(id); }),
                 am::AuthorizationException);
}

// Builds a response by hand so that translation can be tested without a server. The URL matters
// because the fallback message quotes it.
platform::http::Response answer(long status, std::string body) {
    platform::http::Response response;
    response.status = status;
    response.body = std::move(body);
    response.url = "http://127.0.0.1:1/asset_manager/api/v1/assets";
    return response;
}

TEST(TranslateException, ReadsTheProblemBodyOrFallsBackToTheHttpErrorText) {
    // For each body: the expected what() text, whether the exception must be an
    // AssetLockedException, and whether a failed parse must be logged.
    struct Case {
        std::string body;
        std::string message;
        bool locked;
        bool logged;
    };
    const std::string http_text = "409 Conflict for url: http://127.0.0.1:1/asset_manager/api/v1/assets";
    // The first three bodies are usable problems: a known type picks its own exception, an unknown
    // type with an extra field keeps its detail, and null fields give an empty message. The last
    // three are not: a null detail, a status given as the string "409", and HTML. Those fall back
    // to the HTTP text, and the type "error/asset/locked" is then ignored, so locked is false.
    const std::vector<Case> cases = {
        {R"({"type":"error/asset/locked","detail":"held by ann","status":409})", "held by ann", true, false},
        {R"({"type":"error/unknown","detail":"odd","extra":1})", "odd", false, false},
        {R"({"type":null,"title":null})", "", false, false},
        {R"({"type":"error/asset/locked","detail":null})", http_text, false, true},
        {R"({"type":"error/asset/locked","status":"409"})", http_text, false, true},
        {"<html>Conflict</html>", http_text, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        // Created anew for each case, so a line logged for one body cannot satisfy the check for
        // the next.
        test_support::LogCapture log({"versioned-asset-manager"});
        try {
            am::translate_exception(am::HTTPError(answer(409, c.body)));
        } catch (const am::AssetManagerException& error) {
            EXPECT_EQ(std::string(error.what()), c.message);
            EXPECT_EQ(dynamic_cast<const am::AssetLockedException*>(&error) != nullptr, c.locked);
            EXPECT_EQ(log.contains("Failed to deserialize exception"), c.logged);
        }
    }
}

TEST_F(RestClientTest, RetriesBusyAnswersButNotServerErrors) {
    const am::Uuid id = asset_id(add_suite());
    AssetManager manager(sandbox_config());
    // The first two answers are 503 and the third is normal, so the call succeeds only if the
    // client retries at least twice.
    server().set_faults({{"burst", {{"status", 503}, {"count", 2}, {"scope", "api"}}}});
    EXPECT_TRUE(manager.client().get_asset(id));

    // Only one 500 is queued, so a single retry would reach a normal answer and no exception would
    // be thrown. Seeing the exception proves that the client gave up at once.
    server().set_faults({{"burst", {{"status", 500}, {"count", 1}, {"scope", "api"}}}});
    try {
        am::translate_exceptions([&] { return manager.client().get_asset(id); });
        FAIL() << "no exception";
    } catch (const am::AssetManagerException& error) {
        // rfind with position 0 can match only at the start, which makes this a prefix check. The
        // rest of the message holds the server's address, which the test leaves open.
        EXPECT_EQ(std::string(error.what()).rfind("500 Internal Server Error for url: http://", 0), 0u) << error.what();
    }
}

TEST_F(RestClientTest, NoConnectionAndSlowAnswersBecomeConnectionAndTimeoutExceptions) {
    AssetManagerConfig refused = sandbox_config();
    // Port 1 on the loopback address is expected to have no listener, so connecting fails quickly.
    // With max_retries at 0, the first failure is reported straight away.
    refused.address = "127.0.0.1:1";
    refused.max_retries = 0;
    AssetManager unreachable(refused);
    try {
        am::translate_exceptions([&] { return unreachable.client().ping(); });
        FAIL() << "no exception";
    } catch (const am::ConnectionException& error) {
        EXPECT_EQ(std::string(error.what()), "Failed to connect to http://127.0.0.1:1/asset_manager/api/v1/ping");
    }

    AssetManagerConfig impatient = sandbox_config();
    impatient.rest_timeout = std::chrono::seconds(1);
    impatient.max_retries = 0;
    AssetManager manager(impatient);
    // The answer is held back for 3000 ms against a limit of 1 second, which leaves two seconds of
    // margin on a slow machine. Without retries, the test waits for one timeout only.
    server().set_faults({{"delay_ms", 3000}, {"scope", "api"}});
    try {
        am::translate_exceptions([&] { return manager.client().ping(); });
        FAIL() << "no exception";
    } catch (const am::TimeoutException& error) {
        EXPECT_EQ(std::string(error.what()), "Request timed out: " + manager.config().api_url({"ping"}));
    }
}

TEST_F(RestClientTest, TokenManagerSuppliesTheBearerTokenOfEveryRequest) {
    const am::Uuid id = asset_id(add_suite());
    lumora::iam::TokenManagerArgs args;
    args.config = lumora::iam::AuthConfig::from_token_url(server().identity().token_url(), std::nullopt, {});
    // The realm is read before the call below because args is moved into that same call, and C++
    // does not fix the order in which arguments are evaluated.
    const auto realm = args.config->KEYCLOAK_REALM();
    auto tokens = lumora::iam::TokenManager::client_credentials_grant(
        AssetStoreServer::AGENT_CLIENT_ID, server().identity().client_secret(AssetStoreServer::AGENT_CLIENT_ID), realm,
        lumora::iam::Environment{}, std::move(args));
    AssetManagerConfig config(server().address());
    config.token_manager = tokens;
    AssetManager manager(config);
    EXPECT_TRUE(manager.client().get_asset(id));
    EXPECT_EQ(manager.config().auth_token(), tokens->access_token());

    // A token set by hand takes precedence over the token manager: the asset that was readable a
    // moment ago is now refused.
    manager.set_auth_token("not-a-token");
    EXPECT_THROW(am::translate_exceptions([&] { return manager.client().get_asset(id); }), am::AuthorizationException);
}

TEST(AssetManagerConfigUrls, JoinSegmentsAndEncodeThemOnce) {
    const AssetManagerConfig config("host:8443", "https");
    const am::Uuid asset = *am::parse_uuid("11111111-2222-4333-8444-555555555555");
    EXPECT_EQ(config.base_url(), "https://host:8443");
    // The space becomes %20, while the slash inside "v 1/x" stays a separator, giving v%201/x. The
    // outer slashes of "/index/" are dropped, so no empty segments appear.
    EXPECT_EQ(
        config.api_version_url(asset, "v 1/x", {"/index/"}),
        "https://host:8443/asset_manager/api/v1/assets/11111111-2222-4333-8444-555555555555/versions/v%201/x/index");
    // Non-ASCII text is encoded byte by byte from its UTF-8 form, so "ä" becomes %C3%A4.
    EXPECT_EQ(config.api_version_dependency_url(asset, "ä"),
              "https://host:8443/asset_manager/api/v1/assets/11111111-2222-4333-8444-555555555555/versions/%C3%A4/"
              "dependencies");
    // A percent sign is itself encoded, turning "c%d" into "c%25d". Callers must therefore pass
    // raw segments, since a segment that is already encoded would be encoded again.
    EXPECT_EQ(config.download_url("/a/b", {"files", "c%d"}), "https://host:8443/assets/a/b/files/c%25d");
}

}  // namespace
}  // namespace asset_client_test
