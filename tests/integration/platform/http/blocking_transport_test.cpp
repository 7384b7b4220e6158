/*
 * Exercises the blocking CurlTransport, the RetryingTransport and HttpClient built on it, and the
 * TLS settings, against local servers that misbehave on purpose. The fixture registers one route
 * for each behaviour, such as stalling, trickling or cutting an answer short, and counts hits or
 * client ports where a test must know how often the server was reached. A test builds a request
 * for a route, passes it to a transport and checks the response or the type of the exception.
 * Time-out and cancel tests also measure elapsed time, with bounds below the server's own delay.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <set>
#include <thread>
#include <vector>

#include <openssl/ssl.h>

#include "platform/http/curl_transport.hpp"
#include "platform/http/errors.hpp"
#include "platform/http/http_client.hpp"
#include "platform/http/retry.hpp"
#include "support/common/temp_dir.hpp"
#include "support/http_server/local_http_server.hpp"

namespace platform::http {
namespace {

using test_support::LocalHttpServer;

// An address where nothing listens: a port that was free a moment ago.
std::string refused_url() {
    int port;
    {
        // Released at the end of the block, which frees the port before the address is used.
        LocalHttpServer probe;
        port = probe.port();
    }
    return "http://127.0.0.1:" + std::to_string(port) + "/";
}

class BlockingTransport : public ::testing::Test {
protected:
    BlockingTransport() {
        // High enough that the server does not close a connection between a test's requests, which
        // would look like a failure to reuse it.
        server_.server().set_keep_alive_max_count(100);
        // Reports back what arrived. An absent header reads as an empty string, which is how the
        // cases without a content type are recognised.
        auto echo = [](const httplib::Request& request, httplib::Response& response) {
            nlohmann::json echoed = {{"method", request.method},
                                     {"content_type", request.get_header_value("Content-Type")},
                                     {"body", request.body},
                                     {"custom", request.get_header_value("X-Custom")}};
            response.set_content(echoed.dump(), "application/json");
        };
        server_.server().Get("/echo", echo);
        server_.server().Post("/echo", echo);
        server_.server().Put("/echo", echo);
        server_.server().Delete("/echo", echo);
        server_.server().Patch("/echo", echo);
        server_.server().Post("/upload", [](const httplib::Request& request, httplib::Response& response) {
            nlohmann::json files = nlohmann::json::object();
            for (const auto& [name, file] : request.files) {
                files[name] = {{"filename", file.filename}, {"content", file.content}, {"type", file.content_type}};
            }
            response.set_content(files.dump(), "application/json");
        });
        server_.server().Get("/big", [](const httplib::Request&, httplib::Response& response) {
            response.set_content(std::string(1 << 20, 'x'), "application/octet-stream");
        });
        server_.server().Get("/missing", [](const httplib::Request&, httplib::Response& response) {
            response.status = 404;
            response.set_content("no such thing", "text/plain");
        });
        server_.server().Get("/peer", [this](const httplib::Request& request, httplib::Response& response) {
            // Each new connection comes from another client port, so the size of the set is the
            // number of distinct connections seen.
            peer_ports_.insert(request.remote_port);
            response.set_content("ok", "text/plain");
        });
        server_.server().Get("/slow", [](const httplib::Request&, httplib::Response& response) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            response.set_content("late", "text/plain");
        });
        // 64 KiB at once, then silence for 5 s, then the rest: a peer that stops answering mid-body.
        server_.server().Get("/stall", [](const httplib::Request&, httplib::Response& response) {
            // The declared length is 131072 bytes in two pieces of 65536. The first call has
            // offset 0 and writes at once; the second has offset 65536 and sleeps first.
            response.set_content_provider(2 << 16, "application/octet-stream",
                                          [](size_t offset, size_t, httplib::DataSink& sink) {
                                              if (offset > 0) std::this_thread::sleep_for(std::chrono::seconds(5));
                                              sink.write(std::string(1 << 16, 'x').data(), 1 << 16);
                                              return true;
                                          });
        });
        // Eight bytes, one every 300 ms: slow, but never silent for long.
        server_.server().Get("/trickle", [](const httplib::Request&, httplib::Response& response) {
            // Takes about 2400 ms in all, well beyond the one-second read time-out it is tested
            // with.
            response.set_content_provider(8, "application/octet-stream", [](size_t, size_t, httplib::DataSink& sink) {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                sink.write("x", 1);
                return true;
            });
        });
        server_.server().Get("/flaky", [this](const httplib::Request&, httplib::Response& response) {
            response.status = ++flaky_hits_ <= 2 ? 503 : 200;
        });
        server_.server().Get("/cut", [this](const httplib::Request&, httplib::Response& response) {
            ++cut_hits_;
            // Promises 1000 bytes, writes 100 and returns false, which makes the server give up
            // the transfer. The client sees a body shorter than its declared length.
            response.set_content_provider(1000, "application/octet-stream",
                                          [](size_t, size_t, httplib::DataSink& sink) {
                                              sink.write(std::string(100, 'x').data(), 100);
                                              return false;
                                          });
        });
        // Fails each time, unlike the GET route, but adds to the same counter, so a test that uses
        // both must reset it in between.
        server_.server().Post("/flaky", [this](const httplib::Request&, httplib::Response& response) {
            ++flaky_hits_;
            response.status = 503;
        });
    }

    Request request(std::string method, const std::string& path) {
        Request r;
        r.method = std::move(method);
        r.url = server_.url() + path;
        return r;
    }

    LocalHttpServer server_;
    std::set<int> peer_ports_;
    std::atomic<int> flaky_hits_{0};
    std::atomic<int> cut_hits_{0};
    CurlTransport transport_;
};

TEST_F(BlockingTransport, SendsEachMethodWithItsBodyAndContentType) {
    struct Case {
        std::string method;
        // Sets the body and headers that belong to the case, after the common ones are in place.
        std::function<void(Request&)> fill;
        std::string content_type;
        std::string body;
    };
    // Form values are percent-encoded with a space written as a plus sign, so "v w" is sent as v+w
    // and "&" as %26. A PUT without a body must arrive with no content type at all.
    const std::vector<Case> cases = {
        {"GET", [](Request&) {}, "", ""},
        {"POST",
         [](Request& r) {
             r.json({{"a", 1}});
         },
         "application/json", R"({"a":1})"},
        {"PUT",
         [](Request& r) {
             r.form({{"k", "v w"}, {"x", "&"}});
         },
         "application/x-www-form-urlencoded", "k=v+w&x=%26"},
        {"PATCH",
         [](Request& r) {
             r.body = "raw";
             r.headers.set("Content-Type", "text/plain");
         },
         "text/plain", "raw"},
        {"DELETE", [](Request&) {}, "", ""},
        {"PUT", [](Request&) {}, "", ""},
    };
    for (const auto& c : cases) {
        Request r = request(c.method, "/echo");
        r.headers.set("X-Custom", "yes");
        c.fill(r);
        Response response = transport_.handle_request(r);
        // Stops the test here, since the body of a failed answer might not parse as JSON below.
        ASSERT_EQ(response.status, 200) << c.method;
        EXPECT_EQ(response.content_type(), "application/json");
        auto echoed = response.json();
        EXPECT_EQ(echoed["method"], c.method);
        EXPECT_EQ(echoed["content_type"], c.content_type) << c.method;
        EXPECT_EQ(echoed["body"], c.body) << c.method;
        EXPECT_EQ(echoed["custom"], "yes");
    }
}

TEST_F(BlockingTransport, SendsMultipartPartsFromMemoryAndFromFiles) {
    test_support::TempDir dir;
    const auto file = dir.path() / "data.bin";
    std::ofstream(file) << "file contents";
    Request r = request("POST", "/upload");
    // Both kinds of part use the same fields. The first carries its content in memory and has no
    // path; the second leaves the content empty and names a file to read.
    r.multipart = {{"meta", R"({"k":1})", std::nullopt, std::nullopt, "application/json"},
                   {"file", "", file.string(), "data.bin", "application/octet-stream"}};
    auto files = transport_.handle_request(r).json();
    EXPECT_EQ(files["meta"]["content"], R"({"k":1})");
    EXPECT_EQ(files["meta"]["type"], "application/json");
    EXPECT_EQ(files["file"]["filename"], "data.bin");
    EXPECT_EQ(files["file"]["content"], "file contents");
}

TEST_F(BlockingTransport, StreamsSuccessfulBodiesToTheSinkAndKeepsErrorBodies) {
    std::size_t received = 0;
    Request big = request("GET", "/big");
    big.sink = [&](std::string_view chunk) { received += chunk.size(); };
    Response response = transport_.handle_request(big);
    EXPECT_EQ(received, 1u << 20);
    // What went to the sink is not kept a second time in the response.
    EXPECT_TRUE(response.body.empty());

    Request missing = request("GET", "/missing");
    // The status decides where a body goes: a 404 bypasses the sink, so a caller writing to a file
    // does not store an error page in it, and the text stays available in the response.
    missing.sink = [](std::string_view) { FAIL() << "an error body reached the sink"; };
    response = transport_.handle_request(missing);
    EXPECT_EQ(response.status, 404);
    EXPECT_EQ(response.body, "no such thing");
}

TEST_F(BlockingTransport, AFailingSinkAbortsTheTransferWithItsOwnError) {
    Request big = request("GET", "/big");
    // Throws on the first chunk, in the middle of the transfer. handle_request has to end the
    // transfer and pass this very exception on, not turn it into a transport error.
    big.sink = [](std::string_view) { throw std::runtime_error("disk full"); };
    EXPECT_THROW(
        try { transport_.handle_request(big); } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "disk full");
            throw;
        },
        std::runtime_error);
}

TEST_F(BlockingTransport, ReusesItsConnection) {
    // Three requests in a row must share one connection and so add one port to the set.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(transport_.handle_request(request("GET", "/peer")).status, 200);
    EXPECT_EQ(peer_ports_.size(), 1u);
    // Drops the kept connection but leaves the transport usable: the next request opens a new one,
    // from a second port.
    transport_.close();
    ASSERT_EQ(transport_.handle_request(request("GET", "/peer")).status, 200);
    EXPECT_EQ(peer_ports_.size(), 2u);
}

TEST_F(BlockingTransport, RetriesRefusedConnectionsThenFails) {
    std::vector<std::pair<int, Seconds>> retries;
    TransportOptions options;
    options.retries = 3;
    options.connect_retry_wait = Seconds(0.01);
    // Called before each pause with the failure, the number of the retry starting at 1, the total
    // and the length of the pause.
    options.on_connect_retry = [&](const std::exception& failure, int retry, int of, Seconds wait) {
        EXPECT_EQ(of, 3);
        EXPECT_NE(std::string(failure.what()).find("127.0.0.1"), std::string::npos) << failure.what();
        retries.emplace_back(retry, wait);
    };
    CurlTransport transport(options);
    Request r;
    r.url = refused_url();
    try {
        transport.handle_request(r);
        FAIL() << "no failure";
    } catch (const ConnectionError& error) {
        // True because no connection was ever made, so the server cannot have seen the request.
        EXPECT_TRUE(error.before_connection());
        EXPECT_NE(std::string(error.what()).find(r.url), std::string::npos);
    }
    // The wait doubles with each retry: 0.01, 0.02, 0.04. Comparing these floating-point values
    // exactly works because doubling adds no rounding error.
    EXPECT_EQ(retries,
              (std::vector<std::pair<int, Seconds>>{{1, Seconds(0.01)}, {2, Seconds(0.02)}, {3, Seconds(0.04)}}));
}

// Cancelling ends a request whatever it waits for: a server that does not answer, or the pause before the
// next connection attempt.
TEST_F(BlockingTransport, CancellingEndsTheRequestAtOnce) {
    struct Case {
        std::string url;
        Seconds retry_wait;
    };
    // The first address goes silent for 5 s after half its body; the second has nothing listening
    // and puts the transport into a 30 s pause. Both outlast the 2 s bound, so only the cancel can
    // end them in time.
    for (const Case& c : {Case{server_.url() + "/stall", Seconds(0.5)}, Case{refused_url(), Seconds(30)}}) {
        SCOPED_TRACE(c.url);
        std::stop_source stop;
        TransportOptions options;
        options.retries = 5;
        options.connect_retry_wait = c.retry_wait;
        options.on_connect_retry = [](const std::exception&, int, int, Seconds) {};
        options.cancel = stop.get_token();
        CurlTransport transport(options);
        Request r;
        r.url = c.url;
        // handle_request blocks this thread, so the stop has to come from another one, 200 ms into
        // the request.
        std::thread canceller([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            stop.request_stop();
        });
        const auto start = std::chrono::steady_clock::now();
        EXPECT_THROW(transport.handle_request(r), Cancelled);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2000));
        // The thread uses `stop` by reference, so it must end before the iteration does.
        canceller.join();
        // A stop request cannot be withdrawn, so this transport refuses later requests too; a new
        // transport with a new token is needed to go on.
        EXPECT_THROW(transport.handle_request(r), Cancelled) << "a request after the cancel";
    }
}

TEST_F(BlockingTransport, TimesOut) {
    Request r = request("GET", "/slow");
    // The last value limits the request as a whole.
    r.timeout = Timeout{std::nullopt, std::nullopt, std::chrono::milliseconds(200)};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(transport_.handle_request(r), TimeoutError);
    // Below the 1500 ms the server sleeps, so the request must have ended by its limit and not by
    // the late answer.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1200));
}

TEST_F(BlockingTransport, TheReadTimeOutBoundsEachSilenceNotTheAverageSpeed) {
    // Each gap in the trickle is about 300 ms and starts the limit anew, so the transfer succeeds
    // although it takes longer than a second overall.
    const Timeout one_second{std::nullopt, std::chrono::milliseconds(1000), std::nullopt};
    Request trickle = request("GET", "/trickle");
    trickle.timeout = one_second;
    EXPECT_EQ(transport_.handle_request(trickle).body, "xxxxxxxx");

    // On the connection the trickle left open: a fast start does not hide the silence after it.
    Request stall = request("GET", "/stall");
    stall.timeout = one_second;
    const auto start = std::chrono::steady_clock::now();
    try {
        transport_.handle_request(stall);
        FAIL() << "no time-out";
    } catch (const TimeoutError& error) {
        // The connection existed and data had already arrived, so this failure must not be taken
        // for one where the server saw nothing.
        EXPECT_FALSE(error.before_connection());
        EXPECT_NE(std::string(error.what()).find("no data moved for 1000 ms"), std::string::npos) << error.what();
    }
    // The server stays silent for 5 s; ending before 4 s shows that the limit acted during that
    // silence.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4000));
}

TEST_F(BlockingTransport, RetryingTransportRepeatsListedStatusesForListedMethodsOnly) {
    RetryPolicy policy;
    policy.total = 3;
    policy.statuses = {503};
    policy.backoff_factor = Seconds(1);
    std::vector<Seconds> waits;
    // The wait function stores the durations and returns at once, so no time is spent on the
    // backoff.
    RetryingTransport retrying(std::make_shared<CurlTransport>(), policy, [&](Seconds wait) { waits.push_back(wait); });
    // The server answers 503, 503, 200, which gives three hits and, between them, waits of 1 and 2
    // seconds.
    EXPECT_EQ(retrying.handle_request(request("GET", "/flaky")).status, 200);
    EXPECT_EQ(flaky_hits_, 3);
    EXPECT_EQ(waits, (std::vector<Seconds>{Seconds(1), Seconds(2)}));

    flaky_hits_ = 0;
    // The policy's default methods leave out POST, so the first 503 is returned as an ordinary
    // response, without a retry or an exception.
    EXPECT_EQ(retrying.handle_request(request("POST", "/flaky")).status, 503);
    EXPECT_EQ(flaky_hits_, 1);
}

TEST_F(BlockingTransport, AnAnswerCutShortIsRepeatedOnlyWhenNoSinkGotPartOfIt) {
    RetryPolicy policy;
    policy.total = 2;
    RetryingTransport retrying(std::make_shared<CurlTransport>(), policy, [](Seconds) {});
    EXPECT_THROW(retrying.handle_request(request("GET", "/cut")), ConnectionError);
    // Two retries after the first attempt. No status is listed in the policy, so it is the broken
    // transfer itself that causes them.
    EXPECT_EQ(cut_hits_, 3);

    cut_hits_ = 0;
    std::string streamed;
    Request into_sink = request("GET", "/cut");
    into_sink.sink = [&](std::string_view chunk) { streamed += chunk; };
    EXPECT_THROW(retrying.handle_request(into_sink), ConnectionError);
    // The sink has already been given 100 bytes that cannot be taken back. A repeat would start
    // from the beginning and append them again, so the failure is passed on after one attempt.
    EXPECT_EQ(cut_hits_, 1);
    EXPECT_EQ(streamed.size(), 100u);
}

TEST_F(BlockingTransport, HttpClientAddsItsDefaults) {
    HttpClientSettings settings;
    settings.base_url = server_.url();
    settings.headers.set("X-Custom", "default");
    HttpClient client(settings, std::make_shared<CurlTransport>());
    EXPECT_EQ(client.get("/echo").json()["custom"], "default");
    // Replaces the default of the same name for later requests.
    client.merge_headers(Headers{{"X-Custom", "merged"}});
    // Without the leading slash the path must still be joined to the base address correctly.
    EXPECT_EQ(client.get("echo").json()["custom"], "merged");
}

TEST(TlsSettings, CaBundleIsTrustedAndTheSystemStoreIsNot) {
    test_support::TempDir dir;
    const auto ca = test_support::make_test_ca(dir.path(), "bundle");
    LocalHttpServer server(ca.server_pem, ca.server_key);
    server.server().Get(
        "/", [](const httplib::Request&, httplib::Response& response) { response.set_content("hi", "text/plain"); });
    Request r;
    r.url = server.url("localhost") + "/";

    TransportOptions trusted;
    trusted.tls = CaBundlePath{ca.ca_pem.string()};
    // The same server and request go through three settings: the test CA as the bundle, which
    // accepts its certificate; the default, which does not know that CA; and false, which skips
    // the check.
    EXPECT_EQ(CurlTransport(trusted).handle_request(r).body, "hi");
    EXPECT_THROW(CurlTransport().handle_request(r), ConnectionError);
    TransportOptions unchecked;
    unchecked.tls = false;
    EXPECT_EQ(CurlTransport(unchecked).handle_request(r).body, "hi");
}

TEST(TlsSettings, ADeferredContextIsBuiltOnceByTheFirstTlsConnectionAndStillChecksThePeer) {
    test_support::TempDir dir;
    const auto ca = test_support::make_test_ca(dir.path(), "deferred");
    LocalHttpServer tls_server(ca.server_pem, ca.server_key);
    LocalHttpServer plain_server;
    auto hi = [](const httplib::Request&, httplib::Response& response) { response.set_content("hi", "text/plain"); };
    tls_server.server().Get("/", hi);
    plain_server.server().Get("/", hi);
    const std::string tls_url = tls_server.url("localhost") + "/";
    plain_server.server().Get(
        "/to-tls", [&](const httplib::Request&, httplib::Response& response) { response.set_redirect(tls_url); });
    auto request = [](const std::string& url) {
        Request r;
        r.url = url;
        // Needed for /to-tls, whose redirect would otherwise be returned as the response without
        // opening a TLS connection.
        r.follow_redirects = true;
        return r;
    };
    // `tls_answers` is the expected outcome: a TLS request succeeds if the peer is not checked or
    // the CA is trusted.
    struct Case {
        bool verifies;
        bool trusts_the_ca;
        std::string first_url;
        bool tls_answers;
    };
    // The first address decides when the context is built: a plain one needs none, while /to-tls
    // starts in plain HTTP and needs it in the middle of the request.
    const Case cases[] = {
        {true, true, plain_server.url() + "/", true},       {true, false, plain_server.url() + "/", false},
        {false, false, plain_server.url() + "/", true},     {true, false, plain_server.url() + "/to-tls", false},
        {true, true, plain_server.url() + "/to-tls", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first_url + (c.verifies ? " verifying" : " not verifying") +
                     (c.trusts_the_ca ? ", trusting the CA" : ", trusting nothing"));
        int builds = 0;
        // Counts its calls, so the test can tell when the context is made and whether it is made
        // again.
        auto build = [&] {
            ++builds;
            // The deleter travels with the pointer, so the context is freed when its last owner
            // lets go.
            SslContextPtr context(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
            if (c.trusts_the_ca) SSL_CTX_load_verify_locations(context.get(), ca.ca_pem.string().c_str(), nullptr);
            SSL_CTX_set_verify(context.get(), c.verifies ? SSL_VERIFY_PEER : SSL_VERIFY_NONE, nullptr);
            return context;
        };
        TransportOptions options;
        // The verify flag is given separately because it has to be known before the context
        // exists. It must agree with the mode that `build` sets.
        options.tls = std::make_shared<DeferredSslContext>(c.verifies, build);
        CurlTransport transport(options);
        const bool redirected = c.first_url.ends_with("/to-tls");
        // Only a redirect leads the first request to TLS, so an untrusted certificate can make it
        // fail only in that case.
        if (redirected && !c.tls_answers) {
            EXPECT_THROW(transport.handle_request(request(c.first_url)), ConnectionError);
        } else {
            EXPECT_EQ(transport.handle_request(request(c.first_url)).body, "hi");
        }
        // A plain first request must leave the context unbuilt; a redirected one has built it,
        // even if the handshake then failed.
        EXPECT_EQ(builds, redirected ? 1 : 0);
        // Two requests, so that the second one shows the context being used again. In the failing
        // cases it also shows that the check still applies after the first refusal.
        for (int i = 0; i < 2; ++i) {
            if (c.tls_answers) {
                EXPECT_EQ(transport.handle_request(request(tls_url)).body, "hi");
            } else {
                EXPECT_THROW(transport.handle_request(request(tls_url)), ConnectionError);
            }
        }
        EXPECT_EQ(builds, 1);
    }
}

}  // namespace
}  // namespace platform::http
