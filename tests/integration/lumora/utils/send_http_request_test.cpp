/*
 * Sends requests through send_http_request and create_requests_session to local servers and checks
 * the returned bodies, the exceptions, the number of attempts and the log records. In the fixture
 * a test sets the status, body and content type that /answer will give, calls send, and then reads
 * what the handler stored. Each send runs the coroutine on an event loop of its own, so the tests
 * read like blocking code. The session test stands apart, with its own TLS and plain servers and a
 * counter in place of real waiting.
 */
#include <gtest/gtest.h>

#include <atomic>

#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "lumora/utils/requests_session.hpp"
#include "lumora/utils/send_http_request.hpp"
#include "platform/event_loop/co_spawn.hpp"
#include "platform/http/errors.hpp"
#include "support/common/log_capture.hpp"
#include "support/common/temp_dir.hpp"
#include "support/http_server/local_http_server.hpp"

namespace lumora::utils {
namespace {

namespace asio = boost::asio;
namespace http = platform::http;
using test_support::LocalHttpServer;

// Blocks until the request, retries included, is over. A failure inside the coroutine is stored in
// the future and thrown again by get(), so tests can catch it directly.
ResponseBody send(HttpRequestArgs args) {
    asio::io_context loop;
    // One millisecond instead of the usual wait, so tests that provoke retries stay quick.
    args.first_retry_wait = http::Seconds(0.001);
    auto result = asio::co_spawn(loop, send_http_request(std::move(args)), asio::use_future);
    loop.run();
    return result.get();
}

class SendHttpRequest : public ::testing::Test {
protected:
    SendHttpRequest() {
        // The answer is taken from the members at the time of the request, so a test can change
        // them between two sends.
        server_.server().Put("/answer", [this](const httplib::Request& request, httplib::Response& response) {
            ++hits_;
            received_ = request.body;
            authorization_ = request.get_header_value("Authorization");
            response.status = status_;
            response.set_content(body_, content_type_);
        });
        server_.server().Get("/answer", [this](const httplib::Request&, httplib::Response& response) {
            ++hits_;
            response.status = status_;
            response.set_content(body_, content_type_);
        });
    }

    HttpRequestArgs args(const std::string& method = "PUT") {
        HttpRequestArgs a;
        a.endpoint_url = server_.url() + "/answer";
        a.method = method;
        return a;
    }

    LocalHttpServer server_;
    // Counts attempts rather than calls of send, as each retry reaches the handler again.
    std::atomic<int> hits_{0};
    int status_ = 200;
    std::string body_ = "{}";
    std::string content_type_ = "application/json";
    std::string received_;
    std::string authorization_;
};

TEST_F(SendHttpRequest, ReturnsJsonOrTextByContentType) {
    body_ = R"({"ok":true})";
    HttpRequestArgs a = args();
    a.json = nlohmann::json{{"last_error", "boom"}};
    a.headers["Authorization"] = "Bearer abc";
    // std::get throws if the variant holds the other alternative, so this checks the chosen type
    // as well as the value.
    EXPECT_EQ(std::get<nlohmann::json>(send(a)), nlohmann::json({{"ok", true}}));
    EXPECT_EQ(received_, R"({"last_error":"boom"})");
    EXPECT_EQ(authorization_, "Bearer abc");

    body_ = "plain";
    content_type_ = "text/plain";
    // The same arguments are used again, so the JSON body is cleared before form data takes its
    // place.
    a.json.reset();
    a.data = http::FormFields{{"a", "b"}};
    EXPECT_EQ(std::get<std::string>(send(a)), "plain");
    EXPECT_EQ(received_, "a=b");
}

TEST_F(SendHttpRequest, ErrorStatusesBecomeKeycloakExceptionsWithTheServersMessage) {
    struct Case {
        int status;
        std::string body;
        std::string content_type;
        std::string message;
    };
    // A JSON object gives "error. error_description", with "Unknown error" and "Unknown
    // description" standing in for missing keys, so {} becomes "Unknown error. Unknown
    // description". Plain text, and JSON that is not an object, such as ["a"], is used as the
    // message unchanged.
    const std::vector<Case> cases = {
        {400, R"({"error":"invalid_grant","error_description":"Session not active"})", "application/json",
         "invalid_grant. Session not active"},
        {401, R"({"error_description":"no"})", "application/json", "Unknown error. no"},
        {404, R"({})", "application/json", "Unknown error. Unknown description"},
        {403, "forbidden here", "text/plain", "forbidden here"},
        {409, R"(["a"])", "application/json", R"(["a"])"},
    };
    for (const auto& c : cases) {
        status_ = c.status;
        body_ = c.body;
        content_type_ = c.content_type;
        try {
            send(args());
            // Reached only if send returned normally. ADD_FAILURE does not leave the test, so the
            // remaining cases still run.
            ADD_FAILURE() << c.status << " did not fail";
        } catch (const KeycloakException& e) {
            EXPECT_EQ(e.status_code(), c.status);
            EXPECT_EQ(e.error_message(), c.message);
        }
    }
}

// A 503 is tried five times in all, the first attempt plus four repeats, before the exception
// comes out. A 404 is final after one attempt.
TEST_F(SendHttpRequest, MakesFiveAttemptsAtAServerError) {
    status_ = 503;
    EXPECT_THROW(send(args()), KeycloakException);
    EXPECT_EQ(hits_, 5);
    hits_ = 0;
    status_ = 404;
    EXPECT_THROW(send(args()), KeycloakException);
    EXPECT_EQ(hits_, 1);
}

TEST_F(SendHttpRequest, ReportsAFailedConnectionWithItsCause) {
    std::string url;
    {
        // The server ends with this block, so the copied address then points to a port where
        // nothing listens.
        LocalHttpServer gone;
        url = gone.url() + "/x";
    }
    HttpRequestArgs a;
    a.endpoint_url = url;
    a.method = "PUT";
    try {
        send(a);
        FAIL() << "no failure";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Failed to connect to PUT " + url);
        // rethrow_if_nested does nothing when no cause is attached, so this fails both for a
        // missing cause and for one of another type.
        EXPECT_THROW(std::rethrow_if_nested(e), http::ConnectionError);
    }
}

TEST_F(SendHttpRequest, WritesDebugRecordsToTheRootLog) {
    // Has to exist before the request, as it can only hold records written during its lifetime.
    test_support::LogCapture capture({"root"});
    send(args("GET"));
    EXPECT_TRUE(capture.contains("Sending request to GET " + server_.url() + "/answer"));
    EXPECT_TRUE(capture.contains("Received 200 response from GET " + server_.url() + "/answer"));
}

TEST(RequestsSession, AppliesItsTlsContextAndRetryPolicyToHttpsAndHttp) {
    test_support::TempDir dir;
    const auto ca = test_support::make_test_ca(dir.path(), "session");
    LocalHttpServer https(ca.server_pem, ca.server_key);
    LocalHttpServer plain;
    std::atomic<int> hits{0};
    auto flaky = [&](const httplib::Request&, httplib::Response& response) {
        // One counter serves both servers. Hits 1 and 3 get 503, hits 2 and 4 get 200, so each of
        // the two calls below fails once and then succeeds: four hits and two waits.
        response.status = ++hits % 2 == 1 ? 503 : 200;
        response.set_content("fine", "text/plain");
    };
    https.server().Get("/", flaky);
    plain.server().Get("/", flaky);

    http::RetryPolicy policy;
    policy.total = 5;
    policy.statuses = {429, 502, 503, 504};
    policy.backoff_factor = http::Seconds(1);
    int waits = 0;
    RequestsSessionArgs args;
    args.certificate = test_support::read_file(ca.ca_pem);
    args.max_retries = policy;
    // Replaces the real pause, so the backoff of one second costs no time and the waits can be
    // counted.
    args.sleep = [&](http::Seconds) { ++waits; };
    auto session = create_requests_session(args);
    EXPECT_EQ(session->get(https.url("localhost") + "/").body, "fine");
    EXPECT_EQ(session->get(plain.url() + "/").body, "fine");
    EXPECT_EQ(hits, 4);
    EXPECT_EQ(waits, 2);

    // A plain address needs no TLS context; the system's store, loaded by the first TLS connection, does not
    // trust the test CA.
    plain.server().Get("/plain", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("plain", "text/plain");
    });
    // Made without the certificate argument, so it falls back to the default trust settings.
    auto untrusting = create_requests_session();
    EXPECT_EQ(untrusting->get(plain.url() + "/plain").body, "plain");
    EXPECT_THROW(untrusting->get(https.url("localhost") + "/"), http::ConnectionError);
}

}  // namespace
}  // namespace lumora::utils
