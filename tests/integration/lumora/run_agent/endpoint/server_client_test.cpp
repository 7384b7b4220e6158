/*
 * Tests which server addresses the client's constructor takes and how it normalizes them, and how
 * the client reports an agent's error over HTTP. The reporting tests use a local HTTP server as
 * the peer and get bearer tokens from the shared identity server. There report() runs the client's
 * coroutine to its end, so that a test can check the recorded request or the exception right after
 * the call.
 */
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "lumora/run_agent/endpoint/client.hpp"
#include "lumora/utils/keycloak_exception.hpp"
#include "platform/event_loop/co_spawn.hpp"
#include "support/http_server/local_http_server.hpp"
#include "support/identity_server/identity_server.hpp"

namespace lumora::run_agent {
namespace {

namespace asio = boost::asio;
using test_support::IdentityServer;

constexpr const char* AGENT = "zat-run-agent";

std::shared_ptr<iam::TokenManager> agent_tokens() {
    auto& identity = IdentityServer::shared();
    iam::TokenManagerArgs args;
    args.config = iam::AuthConfig::from_token_url(identity.token_url(), std::nullopt, {});
    // Read before the call, because args is moved from in the same argument list and the order in
    // which arguments are evaluated is not fixed.
    const auto realm = args.config->KEYCLOAK_REALM();
    return iam::TokenManager::client_credentials_grant(AGENT, identity.client_secret(AGENT), realm, iam::Environment{},
                                                       std::move(args));
}

// The coroutine runs on this thread inside loop.run(), which returns once no work is left. get()
// has to come after it, as it would otherwise wait forever, and it rethrows what the coroutine
// threw.
void report(const Client& client, std::string agent_id, std::string message) {
    asio::io_context loop;
    auto done =
        asio::co_spawn(loop, client.update_agent_error(std::move(agent_id), std::move(message)), asio::use_future);
    loop.run();
    done.get();
}

TEST(ServerClient, AcceptsOnlyPlainServerAddresses) {
    struct Case {
        std::string url;
        std::string server_url;  // empty: refused
        std::string host;
        int port;
        bool ssl;
    };
    const std::vector<Case> cases = {
        {"https://zat.example.com", "https://zat.example.com", "zat.example.com", 443, true},
        {"http://zat.example.com/", "http://zat.example.com", "zat.example.com", 80, false},
        {"HTTPS://Zat.Example.com:8443", "https://Zat.Example.com:8443", "zat.example.com", 8443, true},
        {"http://127.0.0.1:8080/", "http://127.0.0.1:8080", "127.0.0.1", 8080, false},
        {"https://zat.example.com/api", "", "", 0, false},
        {"https://zat.example.com/?a=1", "", "", 0, false},
        {"https://zat.example.com#top", "", "", 0, false},
        {"ftp://zat.example.com", "", "", 0, false},
        {"ws://zat.example.com", "", "", 0, false},
        {"https://", "", "", 0, false},
        {"https:///x", "", "", 0, false},
        {"http:////zat.example.com", "", "", 0, false},
        {"zat.example.com", "", "", 0, false},
    };
    for (const auto& c : cases) {
        if (c.server_url.empty()) {
            try {
                Client(c.url, nullptr);
                ADD_FAILURE() << c.url << " accepted";
            } catch (const std::invalid_argument& e) {
                EXPECT_EQ(std::string(e.what()), "Invalid server url: " + c.url);
            }
            continue;
        }
        Client client(c.url, nullptr);
        EXPECT_EQ(client.server_url(), c.server_url) << c.url;
        EXPECT_EQ(client.host(), c.host) << c.url;
        EXPECT_EQ(client.port(), c.port) << c.url;
        EXPECT_EQ(client.is_ssl(), c.ssl) << c.url;
    }
}

TEST(ServerClient, ReportsAnAgentErrorWithTheBearerToken) {
    test_support::LocalHttpServer server;
    std::string path, body, authorization;
    server.server().Put(R"(/ai/agents/(.+)/error)", [&](const httplib::Request& request, httplib::Response& response) {
        // The target is the undecoded form from the request line. The escaping check below needs
        // it, since the request's path member is already decoded.
        path = request.target;
        body = request.body;
        authorization = request.get_header_value("Authorization");
        response.status = 204;
    });
    Client client(server.url() + "/", agent_tokens());
    report(client, "3f2c-env", "engine exited with 3");
    EXPECT_EQ(path, "/ai/agents/3f2c-env/error");
    EXPECT_EQ(nlohmann::json::parse(body), nlohmann::json({{"last_error", "engine exited with 3"}}));
    // Holds only if the client still returns the token it sent, not a newly fetched one.
    EXPECT_EQ(authorization, "Bearer " + client.access_token());

    // An agent ID stays one path segment whatever it holds.
    report(client, "../x y", "e");
    EXPECT_EQ(path, "/ai/agents/..%2Fx%20y/error");
}

TEST(ServerClient, FailuresOfTheReportReachTheCaller) {
    test_support::LocalHttpServer server;
    server.server().Put(R"(/ai/agents/(.+)/error)", [&](const httplib::Request&, httplib::Response& response) {
        response.status = 404;
        response.set_content(R"({"error":"not_found","error_description":"no such agent"})", "application/json");
    });
    Client client(server.url(), agent_tokens());
    try {
        report(client, "gone", "e");
        FAIL() << "no failure";
    } catch (const utils::KeycloakException& e) {
        EXPECT_EQ(e.status_code(), 404);
        // The message joins the "error" and "error_description" fields of the JSON body with a
        // full stop and a space.
        EXPECT_EQ(e.error_message(), "not_found. no such agent");
    }
}

}  // namespace
}  // namespace lumora::run_agent
