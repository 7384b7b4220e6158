/*
 * Checks how the authenticated HTTP shells attach tokens and how they recover when a token is
 * refused. Requests go to a local service that records each one, verifies its token against the
 * shared identity server's realm and then answers according to the mood a test has set. Tests
 * compare the recorded requests with the identity server's count of token requests, which shows
 * both what was sent and how often a token was fetched. That identity server is shared between
 * tests, so its counters are reset before each one.
 */
#include <gtest/gtest.h>

#include <mutex>

#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "lumora/iam/admin/admin.hpp"
#include "lumora/iam/auth/auth.hpp"
#include "platform/event_loop/co_spawn.hpp"
#include "support/http_server/local_http_server.hpp"
#include "support/identity_server/identity_server.hpp"

namespace lumora::iam {
namespace {

namespace asio = boost::asio;
namespace http = platform::http;
using test_support::IdentityServer;

// One request as the service received it, kept so that a first attempt and its repeat can be
// compared.
struct Seen {
    std::string method;
    std::string authorization;
    std::string body;
};

// A service that takes only tokens the realm signed and, depending on its mood, refuses the first token
// it meets or every token with 401.
class ProtectedService : public ::testing::Test {
protected:
    enum class Refuse { nothing, first_token, every_token };

    ProtectedService() : encoding_(nullptr, config()) {
        IdentityServer::shared().reset();
        // One handler serves all five methods and echoes the body. It runs on the server's side
        // while the test thread waits or reads, which is why the recorded state is guarded by
        // mutex_.
        auto handle = [this](const httplib::Request& request, httplib::Response& response) {
            response.status = answer(request);
            response.set_content(request.body, "text/plain");
        };
        auto& s = service_.server();
        s.Get("/resource", handle);
        s.Put("/resource", handle);
        s.Post("/resource", handle);
        s.Delete("/resource", handle);
        s.Patch("/resource", handle);
    }

    static AuthConfig config() {
        return AuthConfig::from_token_url(IdentityServer::shared().token_url(), std::nullopt, {});
    }

    // Records the request before judging it, so refused attempts are also visible in seen(). A
    // token that cannot be decoded gets 403, which keeps it apart from the 401 given to a valid
    // token that the mood refuses.
    int answer(const httplib::Request& request) {
        std::lock_guard lock(mutex_);
        const std::string authorization = request.get_header_value("Authorization");
        seen_.push_back({request.method, authorization, request.body});
        try {
            encoding_.decode_token(get_token_from_header(authorization));
        } catch (const std::exception&) {
            return 403;
        }
        if (refuse_ == Refuse::every_token) return 401;
        // Remembers the first authorization value and keeps refusing it. With tokens A, A, B the
        // answers are 401, 401, 200, so resending the same token never succeeds and only a
        // refreshed one does.
        if (refuse_ == Refuse::first_token && (first_token_.empty() || first_token_ == authorization)) {
            first_token_ = authorization;
            return 401;
        }
        return 200;
    }

    // Builds a new manager on each call, so each one starts without a token and its first request
    // costs one token request.
    std::shared_ptr<TokenManager> manager() {
        TokenManagerArgs args;
        args.config = config();
        return TokenManager::client_credentials_grant(
            IdentityServer::AGENT_CLIENT_ID, IdentityServer::shared().client_secret(IdentityServer::AGENT_CLIENT_ID),
            "zat", Environment{}, args);
    }

    http::Request request(const std::string& method, std::string body = "") {
        http::Request r;
        r.method = method;
        r.url = "/resource";
        r.body = std::move(body);
        return r;
    }

    // Returns a copy taken under the lock, so a test can inspect it while the service is still
    // running.
    std::vector<Seen> seen() {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    // Counts since the identity server's last reset. Tests that loop over several cases compare
    // differences instead of totals.
    static int token_requests() { return IdentityServer::shared().counters()["token_requests"].get<int>(); }

    test_support::LocalHttpServer service_;
    TokenEncoding encoding_;
    std::mutex mutex_;
    Refuse refuse_ = Refuse::nothing;
    std::string first_token_;
    std::vector<Seen> seen_;
};

TEST_F(ProtectedService, RefusedTokenIsRefreshedOnceAndTheRequestResentIntact) {
    refuse_ = Refuse::first_token;
    for (const std::string method : {"GET", "PUT", "POST", "DELETE"}) {
        const std::string body = method == "GET" ? "" : "name=a%20b&payload=" + std::string(64, 'x');
        // Forgetting the previous method's token makes the service refuse the first token of this
        // round again. Otherwise the new manager's token would differ from the remembered one and
        // pass at once.
        seen_.clear();
        first_token_.clear();
        const int requests_before = token_requests();
        AuthClient client(service_.url(), manager());
        EXPECT_EQ(client.get_http_client()->send(request(method, body)).status, 200) << method;
        const auto all = seen();
        ASSERT_EQ(all.size(), 2u) << method;
        EXPECT_EQ(all[0].authorization, first_token_) << method;
        EXPECT_NE(all[1].authorization, all[0].authorization) << method << ": resent with the refreshed token";
        EXPECT_EQ(all[0].body, body) << method;
        EXPECT_EQ(all[1].body, body) << method << ": resent intact";
        EXPECT_EQ(token_requests() - requests_before, 2) << method << ": the first token and one forced refresh";
    }
}

TEST_F(ProtectedService, OnlyGetPutPostAndDeleteAreResentAndOnlyOnce) {
    struct Case {
        std::string method;
        std::size_t sent;
        int token_requests;
    };
    refuse_ = Refuse::every_token;
    // The repeat is refused as well, and its 401 goes back to the caller, so two requests and two
    // tokens are the limit. PATCH is not repeated: its first 401 is returned and no refresh is
    // made, hence 1 and 1.
    const std::vector<Case> cases = {{"GET", 2, 2}, {"POST", 2, 2}, {"PUT", 2, 2}, {"DELETE", 2, 2}, {"PATCH", 1, 1}};
    for (const auto& c : cases) {
        seen_.clear();
        const int requests_before = token_requests();
        AuthClient client(service_.url(), manager());
        EXPECT_EQ(client.get_http_client()->send(request(c.method, "k=v")).status, 401) << c.method;
        EXPECT_EQ(seen().size(), c.sent) << c.method;
        EXPECT_EQ(token_requests() - requests_before, c.token_requests) << c.method;
    }
}

TEST_F(ProtectedService, TheTokenReplacesAnyAuthorizationTheRequestBrings) {
    auto token_manager = manager();
    AuthClientOptions options;
    // A competing header is set on the shell here and on the first request below. The first send
    // covers both sources together, the second the shell's header alone.
    options.headers.set("Authorization", "Basic c2hlbGw6cHc=");
    AuthClient client(service_.url(), token_manager, options);
    http::Request with_header = request("GET");
    with_header.headers.set("Authorization", "Bearer stale-token");
    EXPECT_EQ(client.get_http_client()->send(with_header).status, 200);
    EXPECT_EQ(client.get_http_client()->send(request("GET")).status, 200);
    for (const auto& s : seen()) EXPECT_EQ(s.authorization, "Bearer " + *token_manager->access_token());
}

TEST_F(ProtectedService, AsynchronousClientRefreshesAlike) {
    refuse_ = Refuse::first_token;
    // The loop outlives the transports that run on it.
    asio::io_context loop;
    AuthClient client(service_.url(), manager());
    auto async_client = client.get_async_http_client();
    auto status = asio::co_spawn(
        loop,
        [&]() -> asio::awaitable<long> { co_return (co_await async_client->send(request("POST", "k=v"))).status; },
        asio::use_future);
    // The coroutine runs only inside run(), which returns once it has finished. Calling get()
    // before this would block forever, as no other thread drives the loop.
    loop.run();
    EXPECT_EQ(status.get(), 200);
    const auto all = seen();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_NE(all[0].authorization, all[1].authorization);
    EXPECT_EQ(all[1].body, "k=v");
}

TEST_F(ProtectedService, CopiesShareTheTokenManagerAndBuildTheirOwnClients) {
    AuthClient client(service_.url(), manager());
    const auto built = client.get_http_client();
    // Both calls yield a new shell and leave the original alone. The token manager is shared, but
    // the copy needs an HTTP client of its own because its headers and timeout differ.
    AuthClient copy =
        client.with_headers(http::Headers{{"X-Trace", "1"}}).with_timeout(http::Timeout::all(std::chrono::seconds(5)));
    EXPECT_EQ(copy.token_manager(), client.token_manager());
    EXPECT_NE(copy.get_http_client(), built);
    EXPECT_EQ(copy.get_http_client()->send(request("GET")).status, 200);
    // The fixture's constructor has reset the counters, so the total can be compared directly.
    EXPECT_EQ(token_requests(), 1) << "one token for both shells";
    // A shell without a token manager is rejected on construction, not at the first request.
    EXPECT_THROW(AuthClient(service_.url(), nullptr), std::invalid_argument);
}

TEST_F(ProtectedService, FixedTokenShellsSendTheirTokenAsConfigured) {
    const std::string token = *manager()->access_token();
    struct Case {
        std::string prefix;
        std::string expected;
    };
    // An empty prefix must give the bare token with no leading space. The status is not checked,
    // because the service records the header before it judges the token.
    for (const Case& c : {Case{"Bearer", "Bearer " + token}, Case{"", token}}) {
        seen_.clear();
        admin::AuthenticatedClientOptions options;
        options.prefix = c.prefix;
        admin::AuthenticatedClient client(service_.url(), token, options);
        // Sending through a shell derived by with_headers() also shows that the token and prefix
        // carry over to copies.
        client.with_headers(http::Headers{{"X-Trace", "1"}}).get_http_client()->send(request("GET"));
        ASSERT_EQ(seen().size(), 1u);
        EXPECT_EQ(seen()[0].authorization, c.expected);
    }
}

TEST(KeycloakHttpClientFactory, KeepsOneAuthenticatedShellOnTheIdentityServer) {
    IdentityServer& server = IdentityServer::shared();
    // This test does not use the fixture, so it has to reset the shared counters itself before
    // comparing totals.
    server.reset();
    auto factory = KeycloakHttpClientFactory::client_credentials_grant(
        IdentityServer::AGENT_CLIENT_ID, server.client_secret(IdentityServer::AGENT_CLIENT_ID),
        AuthConfig::from_token_url(server.token_url(), std::nullopt, {}), "zat", Environment{});
    // Creating the factory fetches nothing. The first token is requested when a client sends
    // something, which is why the count becomes 1 only after the GET below.
    EXPECT_EQ(server.counters()["token_requests"], 0) << "lazy";
    auto client = factory->auth_client();
    EXPECT_EQ(factory->auth_client(), client);
    EXPECT_EQ(client->base_url(), server.base_url());
    EXPECT_EQ(client->token_manager(), factory->token_manager());
    EXPECT_EQ(client->get_http_client()->get("/realms/zat/protocol/openid-connect/certs").status, 200);
    EXPECT_EQ(server.counters()["token_requests"], 1);
    EXPECT_NE(factory->no_auth_client(), nullptr);

    // The password grant behaves differently: its token is already counted although nothing has
    // been sent through this factory.
    auto user = KeycloakHttpClientFactory::realm_user_password_grant(
        "sandbox-user", server.user_password("sandbox-user"),
        AuthConfig::from_token_url(server.token_url(), std::nullopt, {}), "zat", "admin-cli", Environment{}, false);
    EXPECT_EQ(user->token_manager()->grant_type(), "password");
    EXPECT_EQ(server.counters()["by_grant"]["password"], 1) << "not lazy: fetched at once";
}

}  // namespace
}  // namespace lumora::iam
