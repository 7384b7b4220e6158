/*
 * Exercises TokenManager against a test identity server: when a token is reused, refreshed or
 * requested anew, and what a failure leaves behind. Tests change the client's settings or script
 * the next answer, move a fake clock, and then compare the returned tokens with the server's
 * request counters. The server is shared and reset before each test, so counts start from zero.
 * Blocking and asynchronous retrieval work on the same cached tokens, and the masking of secrets
 * in the logs is checked along with their release.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <thread>

#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>

#include "lumora/iam/auth/client/unexpected_status.hpp"
#include "lumora/iam/auth/iam_exception.hpp"
#include "lumora/iam/auth/token/token_manager.hpp"
#include "platform/event_loop/co_spawn.hpp"
#include "platform/http/errors.hpp"
#include "platform/log/loggers.hpp"
#include "platform/log/secrets.hpp"
#include "support/common/log_capture.hpp"
#include "support/identity_server/identity_server.hpp"

namespace lumora::iam {
namespace {

namespace asio = boost::asio;
using test_support::IdentityServer;

// Runs one coroutine to its end on a private loop in the calling thread. An exception from the
// task is rethrown by get(), so blocking and asynchronous calls can be checked in the same way.
template <typename T>
T run(asio::awaitable<T> task) {
    asio::io_context loop;
    auto result = asio::co_spawn(loop, std::move(task), asio::use_future);
    loop.run();
    return result.get();
}

class TokenManagerTest : public ::testing::Test {
protected:
    void SetUp() override { server().reset(); }

    static IdentityServer& server() { return IdentityServer::shared(); }

    // Lazy by default, so that a test can adjust the client or script an answer before the first
    // request. The clock callback captures the fixture: raising now_ ages the tokens for the
    // manager without any waiting, and the manager must not outlive the fixture.
    std::shared_ptr<TokenManager> agent_manager(bool lazy = true, std::function<void(bool)> on_token_request = {}) {
        TokenManagerArgs args;
        args.on_token_request = std::move(on_token_request);
        args.config = AuthConfig::from_token_url(server().token_url(), std::nullopt, {});
        args.lazy_init = lazy;
        args.clock = [this] { return now_; };
        // Read before args is moved. In the call below the order in which arguments are evaluated
        // is not fixed, so reading the realm there could find config already moved away.
        const auto realm = args.config->KEYCLOAK_REALM();
        return TokenManager::client_credentials_grant(IdentityServer::AGENT_CLIENT_ID,
                                                      server().client_secret(IdentityServer::AGENT_CLIENT_ID), realm,
                                                      Environment{}, std::move(args));
    }

    void adjust_agent(const nlohmann::json& settings) {
        server().control("PATCH", "/clients/" + std::string(IdentityServer::AGENT_CLIENT_ID), settings);
    }
    int token_requests() { return server().counters()["token_requests"].get<int>(); }
    // A grant that was never used has no entry in the counters and is reported as 0.
    int requests_of_grant(const std::string& grant) { return server().counters()["by_grant"].value(grant, 0); }
    // A scripted answer serves one token request, after which the server answers normally again.
    // With only "delay_ms" set, the normal answer is sent late.
    void script(const nlohmann::json& answer) { server().control("POST", "/token-responses", answer); }

    // Whole seconds, so that "expires_at" (rounded to whole seconds) is exact.
    double now_ = std::floor(system_unix_time());
};

TEST_F(TokenManagerTest, LazyManagerFetchesOnFirstUseAndReusesTheTokenForItsLifetimeLessTwentySeconds) {
    // A lifetime of 300 s less the margin of 20 leaves 280 s of reuse. At 279 s the token still
    // comes from the cache; at 281 s it is replaced.
    adjust_agent({{"access_token_lifetime", 300}});
    auto manager = agent_manager();
    EXPECT_EQ(token_requests(), 0);
    const auto first = manager->access_token();
    ASSERT_TRUE(first && !first->empty());
    EXPECT_EQ(token_requests(), 1);
    now_ += 279;
    EXPECT_EQ(manager->access_token(), first);
    EXPECT_EQ(token_requests(), 1);
    now_ += 2;
    EXPECT_NE(manager->access_token(), first);
    EXPECT_EQ(token_requests(), 2);
}

TEST_F(TokenManagerTest, ShortLifetimesFetchOnEveryCall) {
    // A lifetime of 20 s less the margin of 20 leaves nothing, so the token is never served from
    // the cache.
    adjust_agent({{"access_token_lifetime", 20}});
    auto manager = agent_manager();
    manager->access_token();
    manager->access_token();
    EXPECT_EQ(token_requests(), 2);
    EXPECT_EQ(requests_of_grant("client_credentials"), 2);
}

TEST_F(TokenManagerTest, ValidAccessTokenIsRenewedWhenLessThanAskedForIsLeft) {
    adjust_agent({{"access_token_lifetime", 300}});
    auto manager = agent_manager();
    const AccessToken first = manager->valid_access_token(30);
    // The lifetime is the full span granted at issue, while expires_in is what remains of it at
    // the time of the call.
    EXPECT_EQ(first.lifetime, 300);
    EXPECT_NEAR(first.expires_in, 300, 1);
    now_ += 265;  // 35 s left: enough
    EXPECT_EQ(manager->valid_access_token(30).value, first.value);
    EXPECT_EQ(token_requests(), 1);
    now_ += 10;  // 25 s left: more than the usual 20, less than asked for
    // With 25 s left the plain call still takes the cached token, since that is above its margin
    // of 20. The renewal that follows is therefore caused by the 30 s asked for, not by ordinary
    // expiry.
    EXPECT_EQ(manager->access_token(), first.value);
    const AccessToken renewed = manager->valid_access_token(30);
    EXPECT_NE(renewed.value, first.value);
    EXPECT_NEAR(renewed.expires_in, 300, 1);
    EXPECT_EQ(token_requests(), 2);
}

TEST_F(TokenManagerTest, ACancelledRequestEndsAtOnceAndKeepsTheTokens) {
    auto manager = agent_manager();
    const auto held = manager->access_token();
    // Ages the held token past its expiry, so that the next call has to go to the server.
    now_ += 3600;
    script({{"delay_ms", 30000}});  // an identity server that does not answer
    std::stop_source stop;
    // The thread refers to the local stop source and must be joined before the test leaves this
    // scope. EXPECT_THROW catches whatever the call throws, so the join below is reached even when
    // the expectation fails.
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        stop.request_stop();
    });
    const auto started = std::chrono::steady_clock::now();
    EXPECT_THROW(manager->valid_access_token(30, stop.get_token()), platform::http::Cancelled);
    // The bound lies far above the 300 ms until the stop and far below the 30 s delay, so only a
    // request that was really broken off can meet it.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    canceller.join();
    // Back at the earlier time the first token is valid again. Getting the same value shows that
    // the cancelled request did not drop it.
    now_ -= 3600;
    EXPECT_EQ(manager->access_token(), held);
}

TEST_F(TokenManagerTest, EagerManagerFetchesInItsConstructorAndSendsTheFieldsInOrder) {
    auto manager = agent_manager(false);
    EXPECT_EQ(token_requests(), 1);
    auto logged = server().token_requests();
    ASSERT_EQ(logged.size(), 1u);
    std::vector<std::string> names;
    // A logged field is a pair with the name first, so the list keeps the order in which the form
    // was sent.
    for (const auto& field : logged[0]["fields"]) names.push_back(field[0]);
    EXPECT_EQ(names, (std::vector<std::string>{"client_id", "client_secret", "grant_type", "scope"}));
}

TEST_F(TokenManagerTest, UsesTheRefreshTokenAndFallsBackToANewGrantWhenTheSessionEnded) {
    adjust_agent({{"refresh_tokens_for_client_credentials", true}, {"access_token_lifetime", 300}});
    auto manager = agent_manager();
    // Asking a lazy manager for the refresh token makes the first client_credentials request; the
    // counts below include it.
    const auto refresh = manager->refresh_token();
    ASSERT_TRUE(refresh);
    // Without an argument this makes no request itself; it makes the next retrieval refresh
    // instead of using the cache.
    manager->trigger_refresh();
    manager->access_token();
    EXPECT_EQ(requests_of_grant("refresh_token"), 1);

    server().control("POST", "/sessions/revoke");
    // The ended session costs two requests: the refresh grant is refused, then a new
    // client_credentials grant succeeds within the same call. That brings both counts to two.
    manager->trigger_refresh();
    EXPECT_TRUE(manager->access_token());
    EXPECT_EQ(requests_of_grant("refresh_token"), 2);
    EXPECT_EQ(requests_of_grant("client_credentials"), 2);
}

TEST_F(TokenManagerTest, OtherRefreshFailuresReachTheCallerAndKeepTheTokens) {
    adjust_agent({{"refresh_tokens_for_client_credentials", true}});
    auto manager = agent_manager();
    manager->access_token();
    manager->trigger_refresh();
    // Neither failure leads to a new grant. The second shows that the error code invalid_grant is
    // not enough by itself to count as an ended session.
    for (const auto& answer :
         {nlohmann::json{{"status", 401}, {"body", {{"error", "invalid_client"}}}},
          nlohmann::json{{"status", 400}, {"body", {{"error", "invalid_grant"}, {"error_description", "Stale"}}}}}) {
        script(answer);
        try {
            manager->access_token();
            FAIL() << answer;
        } catch (const UnexpectedStatus& failure) {
            EXPECT_EQ(failure.status_code(), answer["status"]);
        }
    }
    // The refresh token survived both failures: the next retrieval refreshes instead of a new grant.
    EXPECT_TRUE(manager->access_token());
    // Failed attempts count as well: two scripted refusals and the final success make three. The
    // one client_credentials request is the very first.
    EXPECT_EQ(requests_of_grant("refresh_token"), 3);
    EXPECT_EQ(requests_of_grant("client_credentials"), 1);
}

// What a holder counts: each request to the endpoint once, blocking or not, and none for a token from the cache.
TEST_F(TokenManagerTest, TellsItsObserverHowEachTokenRequestEnded) {
    // Declared before the manager, and so destroyed after it, because the observer writes into
    // this vector.
    std::vector<bool> told;
    auto manager = agent_manager(true, [&](bool succeeded) { told.push_back(succeeded); });
    manager->access_token();
    manager->access_token();
    manager->trigger_refresh();
    // Scripted after trigger_refresh(), which sends nothing yet, so the refusal meets the
    // retrieval on the next line. The refresh stays due after the failure, and the asynchronous
    // call makes the third request.
    script({{"status", 401}, {"body", {{"error", "invalid_client"}}}});
    EXPECT_THROW(manager->access_token(), UnexpectedStatus);
    EXPECT_TRUE(run(manager->access_token_async()));
    EXPECT_EQ(told, (std::vector<bool>{true, false, true}));
    EXPECT_EQ(token_requests(), 3);
}

TEST_F(TokenManagerTest, AnAnswerWithoutAnExpiryIsRefusedAndTheTokensAreKept) {
    auto manager = agent_manager();
    const auto token = manager->access_token();
    // Three ways to lack an expiry: JSON without "expires_in", a body that is not JSON, and a
    // success status without a body. All have a 2xx status, so the refusal has to come from
    // reading the answer.
    for (const auto& answer : {nlohmann::json{{"status", 200}, {"body", {{"access_token", "abcdef"}}}},
                               nlohmann::json{{"status", 200}, {"body", "not json"}, {"content_type", "text/plain"}},
                               nlohmann::json{{"status", 204}}}) {
        manager->trigger_refresh();
        script(answer);
        EXPECT_THROW(manager->access_token(), IamException) << answer;
    }
    // The scripted answers are used up, so this retrieval gets a regular token, which differs from
    // the one held at the start.
    EXPECT_TRUE(manager->access_token());
    EXPECT_NE(manager->access_token(), token);
}

TEST_F(TokenManagerTest, ConcurrentCallersShareOneRequest) {
    auto manager = agent_manager();
    // Keeps the first request open long enough for the other threads to arrive while it is still
    // running.
    script({{"delay_ms", 300}});
    std::vector<std::thread> threads;
    // Sized before the threads start. Each thread writes only its own element, so the vector needs
    // no lock.
    std::vector<std::optional<std::string>> tokens(4);
    for (int i = 0; i < 4; ++i) threads.emplace_back([&, i] { tokens[i] = manager->access_token(); });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(token_requests(), 1);
    for (const auto& token : tokens) EXPECT_EQ(token, tokens[0]);
}

TEST_F(TokenManagerTest, AsynchronousRetrievalLeavesTheEventLoopFree) {
    auto manager = agent_manager();
    script({{"delay_ms", 400}});
    int ticks = 0;
    bool finished = false;
    asio::io_context loop;
    // Both coroutines run on the one thread that calls run(), so the shared counter and flag need
    // no lock. The lambdas themselves are handed to co_spawn, which keeps their captures alive
    // while the coroutines run.
    asio::co_spawn(
        loop,
        [&]() -> asio::awaitable<void> {
            asio::steady_timer timer(co_await asio::this_coro::executor);
            // The flag has to end this loop, or the timer would go on giving the loop work and
            // run() would not return.
            while (!finished) {
                timer.expires_after(std::chrono::milliseconds(20));
                co_await timer.async_wait(asio::use_awaitable);
                ++ticks;
            }
        },
        asio::detached);
    auto token = asio::co_spawn(
        loop,
        [&]() -> asio::awaitable<std::optional<std::string>> {
            auto t = co_await manager->access_token_async();
            finished = true;
            co_return t;
        },
        asio::use_future);
    loop.run();
    EXPECT_TRUE(token.get());
    // A delay of 400 ms has room for about twenty ticks of 20 ms. Asking for ten allows for a slow
    // machine, yet a retrieval that blocked the loop would leave next to none.
    EXPECT_GE(ticks, 10);
    EXPECT_EQ(manager->access_token(), run(manager->access_token_async()));
    EXPECT_EQ(token_requests(), 1);
}

TEST_F(TokenManagerTest, AsynchronousRefreshFallsBackLikeTheBlockingOne) {
    adjust_agent({{"refresh_tokens_for_client_credentials", true}});
    auto manager = agent_manager();
    run(manager->access_token_async());
    server().control("POST", "/sessions/revoke");
    // With false the refresh is carried out within this call: the refresh grant is refused and a
    // second client_credentials grant follows.
    run(manager->trigger_refresh_async(false));
    EXPECT_EQ(requests_of_grant("refresh_token"), 1);
    EXPECT_EQ(requests_of_grant("client_credentials"), 2);
}

TEST_F(TokenManagerTest, PasswordGrantForARealmUser) {
    TokenManagerArgs args;
    args.config = AuthConfig::from_token_url(server().token_url(), std::nullopt, {});
    auto manager = TokenManager::realm_user_password_grant("sandbox-user", server().user_password("sandbox-user"),
                                                           "zat", Environment{}, "admin-cli", std::move(args));
    EXPECT_TRUE(manager->access_token());
    EXPECT_TRUE(manager->refresh_token());
    auto logged = server().token_requests();
    std::vector<std::string> names;
    for (const auto& field : logged.back()["fields"]) names.push_back(field[0]);
    // This grant sends the user's name and password first and, unlike the client's own grant, no
    // client_secret field.
    EXPECT_EQ(names, (std::vector<std::string>{"username", "password", "client_id", "grant_type", "scope"}));
}

TEST_F(TokenManagerTest, NoSecretReachesTheLogsAtTheLowestLevel) {
    adjust_agent({{"refresh_tokens_for_client_credentials", true}});
    std::vector<std::string> loggers = {"root", "lumora.iam.auth.token.token_manager",
                                        "lumora.iam.auth.client.retry_transport_decorator"};
    test_support::LogCapture capture(loggers);
    for (const auto& name : loggers) platform::log::get_logger(name)->set_level(spdlog::level::trace);
    auto manager = agent_manager();
    const auto access = manager->access_token();
    const auto refresh = manager->refresh_token();
    // Forces a refresh at once, so that the log also covers the refresh request and its answer.
    manager->trigger_refresh(false);
    ASSERT_TRUE(access && refresh);
    // Shows that the request fields were logged in masked form. Without this, an empty log would
    // also pass the checks below.
    EXPECT_TRUE(capture.contains("client_secret: '[Sensitive]'"));
    for (const auto& secret :
         {server().client_secret(IdentityServer::AGENT_CLIENT_ID), *access, *refresh, *manager->access_token()}) {
        EXPECT_FALSE(capture.contains(secret));
    }
}

TEST_F(TokenManagerTest, TheMaskingSetStaysFlatAcrossRefreshesAndIsReleasedWithTheManager) {
    using platform::log::redact;
    using platform::log::registered_secret_count;
    adjust_agent({{"refresh_tokens_for_client_credentials", true}, {"access_token_lifetime", 300}});
    auto manager = agent_manager();
    // Taken after construction but before the first token, so the differences below count token
    // values only.
    const std::size_t before = registered_secret_count();
    const std::string first = *manager->access_token();
    manager->trigger_refresh(false);  // the refresh grant's answer carries an ID token as well
    const std::size_t held = registered_secret_count();
    // The three are the access token, the refresh token and the ID token. A later refresh
    // registers three new values and releases the old ones, so the count stays level.
    EXPECT_EQ(held, before + 3);
    for (int i = 0; i < 5; ++i) {
        manager->trigger_refresh(false);
        EXPECT_EQ(registered_secret_count(), held) << "after forced refresh " << i + 1;
    }
    EXPECT_EQ(redact(first), first) << "a dropped token stays masked";

    // A refresh token handed back unchanged is held once, and released once.
    const std::string refresh = *manager->refresh_token();
    script({{"status", 200},
            {"body",
             {{"access_token", "access-with-the-same-refresh"}, {"refresh_token", refresh}, {"expires_in", 300}}}});
    manager->trigger_refresh(false);
    // This answer has no ID token, which leaves two values: the new access token and the unchanged
    // refresh token.
    EXPECT_EQ(registered_secret_count(), before + 2);
    manager.reset();
    EXPECT_EQ(registered_secret_count(), before);
    EXPECT_EQ(redact(refresh), refresh);
}

TEST_F(TokenManagerTest, AnExpiresInOfAnySizeIsTakenAsAtMostAYear) {
    constexpr double YEAR = 365.0 * 24 * 3600;
    // 1e300 fits no integer type and the largest unsigned value no signed 64-bit one, yet both
    // become a year. A negative value becomes 0, and one second less than a year passes unchanged.
    const std::vector<std::pair<nlohmann::json, double>> cases = {
        {1e300, YEAR}, {std::numeric_limits<std::uint64_t>::max(), YEAR}, {-86400, 0}, {YEAR - 1, YEAR - 1}};
    auto manager = agent_manager();
    for (const auto& [expires_in, lifetime] : cases) {
        script({{"status", 200},
                {"body", {{"access_token", "token-of-" + expires_in.dump()}, {"expires_in", expires_in}}}});
        // Needed because the previous case may have left a token that is good for a year and would
        // be served from the cache.
        manager->trigger_refresh();
        // A newly fetched token is returned even when it has less than the 30 s asked for, as in
        // the case with lifetime 0.
        const AccessToken token = manager->valid_access_token(30);
        EXPECT_EQ(token.value, "token-of-" + expires_in.dump());
        EXPECT_EQ(token.lifetime, lifetime) << expires_in;
        EXPECT_NEAR(token.expires_in, lifetime, 1) << expires_in;
    }
}

}  // namespace
}  // namespace lumora::iam
