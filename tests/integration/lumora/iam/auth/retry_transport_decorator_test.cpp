/*
 * Checks how RetryTransportDecorator repeats failed requests and how NoAuthClient shells build and
 * share their clients. A local server answers with the status named in the path and counts the
 * requests, while injected sleep functions write down the waits instead of spending them. A test
 * can therefore compare the requests made with the waits asked for, without slowing down. The
 * blocking and the asynchronous path use the same fixture and are held to the same schedule.
 */
#include <gtest/gtest.h>

#include <atomic>

#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "lumora/iam/auth/client/no_auth_client.hpp"
#include "lumora/iam/auth/client/retry_transport_decorator.hpp"
#include "platform/event_loop/co_spawn.hpp"
#include "platform/http/plain_transport.hpp"
#include "support/common/log_capture.hpp"
#include "support/http_server/local_http_server.hpp"

namespace lumora::iam {
namespace {

namespace asio = boost::asio;
namespace http = platform::http;

const std::string RETRY_LOGGER = "lumora.iam.auth.client.retry_transport_decorator";

// A server answering every request with the status of its path, "/503" with 503, counting requests.
class RetryTransport : public ::testing::Test {
protected:
    // The route admits only digits, so the captured text can be converted to a status. Sending
    // X-Shell back as the body lets a client test read which header value really went out.
    RetryTransport() {
        auto answer = [this](const httplib::Request& request, httplib::Response& response) {
            ++hits_;
            response.status = std::stoi(request.matches[1]);
            response.set_content(request.get_header_value("X-Shell"), "text/plain");
        };
        server_.server().Get(R"(/(\d+))", answer);
        server_.server().Post(R"(/(\d+))", answer);
    }

    // Without an argument the decorator's own retry limit stays in force. Both callbacks capture
    // the fixture, so the settings must not outlive it.
    RetrySettings settings(std::optional<int> retries = std::nullopt) {
        RetrySettings s;
        if (retries) s.retries = *retries;
        s.sleep = [this](http::Seconds wait) { waits_.push_back(wait.count()); };
        s.async_sleep = [this](http::Seconds wait) -> asio::awaitable<void> {
            waits_.push_back(wait.count());
            // Nothing is awaited here, but the co_return is what makes the lambda a coroutine.
            co_return;
        };
        return s;
    }

    http::Request request(const std::string& method, int status) {
        http::Request r;
        r.method = method;
        r.url = server_.url() + "/" + std::to_string(status);
        return r;
    }

    long send(RetrySettings s, const std::string& method, int status) {
        RetryTransportDecorator transport(http::make_plain_transport(), std::move(s));
        return transport.handle_request(request(method, status)).status;
    }

    test_support::LocalHttpServer server_;
    // Atomic because the handler counts on a server thread while the test reads and resets the
    // value on its own.
    std::atomic<int> hits_{0};
    std::vector<double> waits_;
};

TEST_F(RetryTransport, RepeatsAPersistentServerErrorThirteenTimesWithCappedWaits) {
    test_support::LogCapture capture({RETRY_LOGGER});
    EXPECT_EQ(send(settings(), "GET", 503), 503);
    EXPECT_EQ(hits_, 13);
    // The waits double from 0.5 s; the ninth would be 128 and is capped at 120. Twelve waits
    // separate thirteen requests, and none follows the last one.
    EXPECT_EQ(waits_, (std::vector<double>{0.5, 1, 2, 4, 8, 16, 32, 64, 120, 120, 120, 120}));
    EXPECT_TRUE(capture.contains("RetryTransportDecorator._handle_request_with_retry attempt to access " +
                                 server_.url() + "/503 returned 503 on attempt no. 1 will retry."));
    EXPECT_TRUE(capture.contains("RetryTransportDecorator._handle_request_with_retry sleeping for 0.5"));
    EXPECT_TRUE(capture.contains(
        "RetryTransportDecorator._handle_request_with_retry attempts have reached the retry limit of 12."));
}

TEST_F(RetryTransport, ReturnsAtOnceWhatItMayNotRetry) {
    struct Case {
        std::string method;
        int status;
        RetrySettings settings;
    };
    RetrySettings no_statuses = settings();
    no_statuses.status_force_list = std::set<long>{};
    RetrySettings no_methods = settings();
    no_methods.retryable_methods = std::set<std::string>{};
    // Reasons not to retry, in order: the method, two statuses, a limit of zero, an empty status
    // set and an empty method set. GET with 503 is retried under default settings, so the last two
    // rows depend on the emptied set alone.
    const std::vector<Case> cases = {{"POST", 503, settings()}, {"GET", 404, settings()},  {"GET", 429, settings()},
                                     {"GET", 500, settings(0)}, {"GET", 503, no_statuses}, {"GET", 503, no_methods}};
    for (const auto& c : cases) {
        // The cases share one server, so its count starts afresh. The waits are not cleared, which
        // lets the check after the loop cover all the cases.
        hits_ = 0;
        EXPECT_EQ(send(c.settings, c.method, c.status), c.status);
        EXPECT_EQ(hits_, 1) << c.method << " " << c.status;
    }
    EXPECT_TRUE(waits_.empty());
}

TEST_F(RetryTransport, AsynchronousTwinRetriesAlike) {
    test_support::LogCapture capture({RETRY_LOGGER});
    // The loop outlives the transport that runs on it.
    asio::io_context loop;
    RetryTransportArgs args;
    args.retry = settings(3);
    auto transport = RetryTransportDecorator::http_retry_transport_async(args);
    // Spawning only queues the coroutine. It makes progress inside run(), which returns once no
    // work is left, so get() finds the result ready.
    auto result = asio::co_spawn(loop, transport->handle_async_request(request("GET", 502)), asio::use_future);
    loop.run();
    EXPECT_EQ(result.get().status, 502);
    // Three retries follow the first request, each after one wait: 0.5, 1 and 2 s.
    EXPECT_EQ(hits_, 4);
    EXPECT_EQ(waits_, (std::vector<double>{0.5, 1, 2}));
    EXPECT_TRUE(capture.contains("RetryTransportDecorator._handle_request_with_retry_async sleeping for 1"));
    EXPECT_TRUE(capture.contains("attempts have reached the retry limit of 3."));
}

TEST_F(RetryTransport, ShellsBuildClientsOnceAndWithHeadersMakesAFreshShell) {
    NoAuthClientOptions options;
    options.headers.set("X-Shell", "first");
    NoAuthClient shell(server_.url(), options);
    auto built = shell.get_http_client();
    EXPECT_EQ(shell.get_http_client(), built);
    EXPECT_EQ(built->get("/200").body, "first");

    // The header change also reaches the client that was already built, which now sends "second".
    // The first shell's own headers() still say "first", and the new shell builds a client of its
    // own.
    NoAuthClient second = shell.with_headers(http::Headers{{"X-Shell", "second"}});
    EXPECT_EQ(built->get("/200").body, "second");
    EXPECT_NE(second.get_http_client(), built);
    EXPECT_EQ(second.get_http_client()->get("/200").body, "second");
    EXPECT_EQ(shell.headers().get("X-Shell"), "first");
    EXPECT_EQ(second.headers().get("X-Shell"), "second");

    // A shell can't be entered again while it is entered: the second call throws, and the first
    // one still has to be matched by exit().
    shell.enter();
    EXPECT_THROW(shell.enter(), std::logic_error);
    shell.exit();
}

}  // namespace
}  // namespace lumora::iam
