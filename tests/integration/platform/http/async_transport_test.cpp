/*
 * Drives AsyncCurlTransport and AsyncRetryingTransport from coroutines against a local server. It
 * checks that a waiting request leaves the event loop free, that the limit per host holds, that
 * connections closed by the server do no harm, and that time-outs and retries behave. Tests hand a
 * coroutine to run, which drives the fixture's loop until no work is left and then prepares it for
 * the next call. The server's handlers run on other threads and share atomic counters with the
 * tests.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>

#include "platform/event_loop/co_spawn.hpp"
#include "platform/http/async_curl_transport.hpp"
#include "platform/http/errors.hpp"
#include "platform/http/retry.hpp"
#include "support/http_server/local_http_server.hpp"

namespace platform::http {
namespace {

namespace asio = boost::asio;
using test_support::LocalHttpServer;

// Runs the coroutine on a fresh event loop to its end and returns its result (or throws its failure).
template <typename T>
T run(asio::io_context& loop, asio::awaitable<T> task) {
    // run() returns when the loop has no work left, and that includes coroutines spawned earlier
    // on it. The loop is then in the stopped state, and without restart() the next run() would
    // return at once, leaving get() to wait for ever.
    auto future = asio::co_spawn(loop, std::move(task), asio::use_future);
    loop.run();
    loop.restart();
    return future.get();
}

class AsyncTransport : public ::testing::Test {
protected:
    AsyncTransport() {
        server_.server().Get("/slow", [this](const httplib::Request&, httplib::Response& response) {
            const int now = ++in_flight_;
            int seen = max_in_flight_;
            // Raises the maximum to this request's count without losing a concurrent update. A
            // failed exchange reloads `seen`: with now = 3 and seen = 1, if another thread stores
            // 2 first, the loop tries again against 2; if it stores 4, the loop ends.
            while (now > seen && !max_in_flight_.compare_exchange_weak(seen, now)) {
            }
            // Holds the request long enough for those sent together to overlap.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            --in_flight_;
            response.set_content("done", "text/plain");
        });
        server_.server().Post("/echo", [](const httplib::Request& request, httplib::Response& response) {
            response.set_content(request.body, "application/json");
        });
        server_.server().Get("/flaky", [this](const httplib::Request&, httplib::Response& response) {
            // The first two hits get 429, later ones 200.
            response.status = ++flaky_hits_ <= 2 ? 429 : 200;
        });
        server_.server().Get("/hello", [](const httplib::Request&, httplib::Response& response) {
            response.set_content("hello", "text/plain");
        });
        server_.server().Get("/silent", [](const httplib::Request&, httplib::Response& response) {
            std::this_thread::sleep_for(std::chrono::seconds(3));
            response.set_content("late", "text/plain");
        });
    }

    Request request(std::string method, const std::string& path) {
        Request r;
        r.method = std::move(method);
        r.url = server_.url() + path;
        return r;
    }

    // Starts `count` requests for /slow at once on one transport and waits for all of them.
    asio::awaitable<int> parallel_slow_requests(std::shared_ptr<AsyncCurlTransport> transport, int count) {
        auto executor = co_await asio::this_coro::executor;
        std::vector<std::future<Response>> results;
        for (int i = 0; i < count; ++i) {
            // co_spawn only queues the work here; the requests advance while this coroutine is
            // suspended at the timer below. The shared pointer in its frame keeps the transport
            // alive meanwhile.
            results.push_back(
                asio::co_spawn(executor, transport->handle_async_request(request("GET", "/slow")), asio::use_future));
        }
        asio::steady_timer poll(executor);
        int done = 0;
        // Polls with a timer because a blocking get() would hold the loop's only thread, the one
        // that has to complete these requests.
        while (done < count) {
            poll.expires_after(std::chrono::milliseconds(10));
            co_await poll.async_wait(asio::use_awaitable);
            // Counted afresh each round, as the futures finished earlier are still ready and would
            // be added twice.
            done = 0;
            for (auto& result : results) {
                done += result.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
            }
        }
        // All are ready by now, so get() does not block, and it throws the failure of a request
        // that went wrong.
        for (auto& result : results) EXPECT_EQ(result.get().body, "done");
        co_return count;
    }

    LocalHttpServer server_;
    std::atomic<int> in_flight_{0};
    std::atomic<int> max_in_flight_{0};
    std::atomic<int> flaky_hits_{0};
    asio::io_context loop_;
};

TEST_F(AsyncTransport, TheEventLoopKeepsRunningWhileARequestWaits) {
    AsyncCurlTransport transport;
    int ticks = 0;
    // A plain bool is enough, since both coroutines run on the one thread that runs the loop.
    bool finished = false;
    asio::co_spawn(
        loop_,
        [&]() -> asio::awaitable<void> {
            asio::steady_timer timer(co_await asio::this_coro::executor);
            // Ends at the first tick after the request has finished. Without that the ticker would
            // keep the loop busy and run() would not return.
            while (!finished) {
                timer.expires_after(std::chrono::milliseconds(20));
                co_await timer.async_wait(asio::use_awaitable);
                ++ticks;
            }
        },
        asio::detached);
    // The lambda is called at once, and its closure, which holds the captures, lives until the
    // full expression ends, by which time run has finished the coroutine.
    auto response = run(loop_, [&]() -> asio::awaitable<Response> {
        Response r = co_await transport.handle_async_request(request("GET", "/slow"));
        finished = true;
        co_return r;
    }());
    EXPECT_EQ(response.body, "done");
    // 300 ms at 20 ms a tick gives about 15; 8 leaves room for a slow machine, while a blocked
    // loop would give hardly one.
    EXPECT_GE(ticks, 8);
}

TEST_F(AsyncTransport, LimitsConnectionsPerHost) {
    TransportOptions limited;
    limited.max_host_connections = 2;
    // Six requests under a limit of two run in three rounds of 300 ms. The maximum must be exactly
    // 2: less would mean needless queueing.
    run(loop_, parallel_slow_requests(std::make_shared<AsyncCurlTransport>(limited), 6));
    EXPECT_EQ(max_in_flight_, 2);

    max_in_flight_ = 0;
    run(loop_, parallel_slow_requests(std::make_shared<AsyncCurlTransport>(), 4));
    // Shows that the cap above came from the option, since four requests without it overlap
    // further.
    EXPECT_GT(max_in_flight_, 2);
}

TEST_F(AsyncTransport, SendsBodiesAndStreamsToTheSink) {
    AsyncCurlTransport transport;
    Request r = request("POST", "/echo");
    r.json({{"k", "v"}});
    // The sink gets the body in pieces of unknown size, so they are appended.
    std::string streamed;
    r.sink = [&](std::string_view chunk) { streamed += chunk; };
    Response response = run(loop_, transport.handle_async_request(r));
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(streamed, R"({"k":"v"})");
}

TEST_F(AsyncTransport, ConnectionsTheServerClosesLeaveLaterRequestsWorking) {
    // Every third answer closes its connection; the next one's socket, often of the same number, must be
    // watched afresh, whether requests run one after another or several at once.
    server_.server().set_keep_alive_max_count(3);
    auto transport = std::make_shared<AsyncCurlTransport>();
    const int answered = run(loop_, [&]() -> asio::awaitable<int> {
        int count = 0;
        for (int i = 0; i < 12; ++i) {
            // The comparison counts as 1 or 0, so `count` is the number of correct answers.
            count += (co_await transport->handle_async_request(request("GET", "/hello"))).body == "hello";
        }
        co_return count;
    }());
    EXPECT_EQ(answered, 12);
    // Uses the same transport in a second run of the loop, so connections kept from the first are
    // in play.
    EXPECT_EQ(run(loop_, parallel_slow_requests(transport, 8)), 8);
}

TEST_F(AsyncTransport, SilenceEndsARequestAtItsReadTimeOut) {
    AsyncCurlTransport transport;
    Request r = request("GET", "/silent");
    // The answer comes after three seconds; the silence ends the request first.
    r.timeout = Timeout{std::nullopt, std::chrono::milliseconds(300), std::nullopt};
    EXPECT_THROW(run(loop_, transport.handle_async_request(r)), TimeoutError);
}

TEST_F(AsyncTransport, RefusedConnectionFailsAfterItsRetries) {
    int port;
    {
        LocalHttpServer probe;
        // The port is free again once the probe is destroyed, so connecting to it is refused.
        port = probe.port();
    }
    int waits = 0;
    TransportOptions options;
    // Two retries after the first attempt make three attempts, with a wait before each retry.
    options.retries = 2;
    AsyncCurlTransport transport(options, [&](Seconds) -> asio::awaitable<void> {
        ++waits;
        co_return;
    });
    Request r;
    r.url = "http://127.0.0.1:" + std::to_string(port) + "/";
    EXPECT_THROW(run(loop_, transport.handle_async_request(r)), ConnectionError);
    EXPECT_EQ(waits, 2);
}

TEST_F(AsyncTransport, RetryingTransportRepeatsListedStatusesWithJitteredWaits) {
    RetryPolicy policy;
    policy.total = 4;
    policy.statuses = {429, 503};
    policy.backoff_factor = Seconds(1);
    policy.jitter = Seconds(1);
    std::vector<Seconds> waits;
    // /flaky answers 429, 429, 200, so two of the four retries allowed are used. The replacement
    // wait notes the duration and returns at once.
    AsyncRetryingTransport retrying(std::make_shared<AsyncCurlTransport>(), policy,
                                    [&](Seconds wait) -> asio::awaitable<void> {
                                        waits.push_back(wait);
                                        co_return;
                                    });
    EXPECT_EQ(run(loop_, retrying.handle_async_request(request("GET", "/flaky"))).status, 200);
    ASSERT_EQ(waits.size(), 2u);
    // The backoff doubles from 1 to 2 seconds, and jitter adds from 0 up to but not including 1
    // second: the first wait lies in [1, 2), the second in [2, 3).
    EXPECT_GE(waits[0].count(), 1);
    EXPECT_LT(waits[0].count(), 2);
    EXPECT_GE(waits[1].count(), 2);
    EXPECT_LT(waits[1].count(), 3);
}

}  // namespace
}  // namespace platform::http
