#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/http/proxy.hpp"
#include "platform/log/secrets.hpp"
#include "support/common/scoped_env.hpp"

namespace {

using platform::http::no_proxy_names;
using platform::http::proxy_for;
using test_support::ScopedEnv;

struct NoProxyCase {
    const char* list;
    const char* host;
    std::uint16_t port;
    bool named;
};

TEST(NoProxy, NamesHostsDomainsAddressesRangesAndPorts) {
    const NoProxyCase cases[] = {
        {"*", "anything.example", 443, true},
        {"", "example.com", 443, false},
        {"example.com", "example.com", 443, true},
        {"example.com", "EXAMPLE.com.", 443, true},
        {"example.com", "www.example.com", 443, true},
        {"example.com", "badexample.com", 443, false},
        {".example.com", "www.example.com", 443, true},
        {".example.com", "example.com", 443, true},
        {"*.example.com", "a.b.example.com", 443, true},
        {"www.example.com", "example.com", 443, false},
        {"other.org, example.com", "example.com", 80, true},
        {"other.org example.com", "example.com", 80, true},
        {" other.org ,, ", "example.com", 80, false},
        {"example.com:8443", "example.com", 8443, true},
        {"example.com:8443", "example.com", 443, false},
        {"example.com:x", "example.com", 443, false},
        {"10.1.2.3", "10.1.2.3", 80, true},
        {"10.1.2.3", "10.1.2.4", 80, false},
        {"10.1.2.3:8080", "10.1.2.3", 8080, true},
        {"10.1.2.3:8080", "10.1.2.3", 80, false},
        {"10.0.0.0/8", "10.200.3.4", 80, true},
        {"10.0.0.0/8", "11.0.0.1", 80, false},
        {"192.168.1.0/25", "192.168.1.127", 80, true},
        {"192.168.1.0/25", "192.168.1.128", 80, false},
        {"0.0.0.0/0", "8.8.8.8", 80, true},
        {"10.0.0.0/8", "ten.example", 80, false},
        {"10.0.0.0/33", "10.0.0.1", 80, false},
        {"::1", "::1", 80, true},
        {"::1", "[::1]", 80, true},
        {"[::1]:8080", "::1", 8080, true},
        {"[::1]:8080", "::1", 80, false},
        {"fd00::/8", "fd12:3456::1", 443, true},
        {"fd00::/8", "fe80::1", 443, false},
        {"fd00::/8", "10.0.0.1", 443, false},
        {"127.0.0.1", "localhost", 80, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(no_proxy_names(c.list, c.host, c.port), c.named)
            << "'" << c.list << "' for " << c.host << ":" << c.port;
    }
}

// Every variable the decision reads, unset for the test and restored after it.
class ProxyDecision : public testing::Test {
protected:
    ~ProxyDecision() override { platform::http::set_proxy_setting(std::nullopt); }

    std::vector<std::unique_ptr<ScopedEnv>> unset_ = [] {
        std::vector<std::unique_ptr<ScopedEnv>> all;
        for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                                 "no_proxy", "NO_PROXY"})
            all.push_back(std::make_unique<ScopedEnv>(name, std::nullopt));
        return all;
    }();
};

std::string decided(std::string_view scheme, std::string_view host = "server.example", std::uint16_t port = 443) {
    const auto proxy = proxy_for(scheme, host, port);
    return proxy ? proxy->url() : "none";
}

TEST_F(ProxyDecision, TheSchemesVariableElseAllProxyUnlessNoProxyNamesTheHost) {
    EXPECT_EQ(decided("wss"), "none");
    ScopedEnv all("ALL_PROXY", "all.example:3128");
    EXPECT_EQ(decided("ws"), "http://all.example:3128");
    ScopedEnv https("HTTPS_PROXY", "http://secure.example:8443");
    ScopedEnv http("http_proxy", "http://plain.example");
    EXPECT_EQ(decided("https"), "http://secure.example:8443");
    EXPECT_EQ(decided("wss"), "http://secure.example:8443");
    EXPECT_EQ(decided("http"), "http://plain.example:1080");
    EXPECT_EQ(decided("WS"), "http://plain.example:1080");
    ScopedEnv https_lower("https_proxy", "http://lower.example:1");
    EXPECT_EQ(decided("wss"), "http://lower.example:1");
    ScopedEnv no_proxy("NO_PROXY", "server.example:443");
    EXPECT_EQ(decided("wss"), "none");
    EXPECT_EQ(decided("wss", "server.example", 8443), "http://lower.example:1");
    EXPECT_EQ(platform::http::proxy_for_url("https://server.example/token").has_value(), false);
    EXPECT_EQ(platform::http::proxy_for_url("https://server.example:8443/token")->url(), "http://lower.example:1");
}

// A transport decides once per scheme and authority: whatever else differs, each address keeps its own decision.
TEST_F(ProxyDecision, ATransportDecidesOncePerSchemeAndAuthority) {
    ScopedEnv http("http_proxy", "http://plain.example:3128");
    ScopedEnv https("https_proxy", "http://secure.example:3129");
    ScopedEnv no_proxy("no_proxy", "direct.example,server.example:8080");
    platform::http::ProxyDecisions decisions;
    const auto proxy_of = [&](const std::string& url) {
        const auto proxy = decisions.for_url(url);
        return proxy ? proxy->url() : "none";
    };
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        EXPECT_EQ(proxy_of("http://server.example/a?x=1"), "http://plain.example:3128");
        EXPECT_EQ(proxy_of("http://server.example:8080/a"), "none");
        EXPECT_EQ(proxy_of("https://server.example/a"), "http://secure.example:3129");
        EXPECT_EQ(proxy_of("http://direct.example"), "none");
        EXPECT_EQ(proxy_of("http://user@direct.example#top"), "none");
        EXPECT_EQ(proxy_of("http://server.example?direct.example"), "http://plain.example:3128");
    }
}

TEST_F(ProxyDecision, TheSettingOverridesTheEnvironmentAndEmptyMeansNone) {
    ScopedEnv https("HTTPS_PROXY", "http://from-env.example:3128");
    platform::http::set_proxy_setting("http://agent:s%40cret-pass@[::1]:3129");
    const auto proxy = proxy_for("wss", "server.example", 443);
    ASSERT_TRUE(proxy);
    EXPECT_EQ(proxy->url(), "http://[::1]:3129");
    EXPECT_EQ(proxy->username, "agent");
    EXPECT_EQ(proxy->password, "s@cret-pass");
    EXPECT_EQ(platform::log::redact("s@cret-pass s%40cret-pass"), "****** ******");
    platform::http::set_proxy_setting("");
    EXPECT_EQ(decided("wss"), "none");
    platform::http::set_proxy_setting(std::nullopt);
    EXPECT_EQ(decided("wss"), "http://from-env.example:3128");
}

TEST_F(ProxyDecision, UnusableProxyUrlsAreRefusedWithoutShowingThePassword) {
    for (const char* url : {"socks5://agent:hidden-pw@proxy.example:1080", "https://agent:hidden-pw@proxy.example",
                            "http://agent:hidden-pw@", "http://[::1"}) {
        try {
            platform::http::set_proxy_setting(url);
            ADD_FAILURE() << url << " was accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find("--proxy"), std::string::npos) << e.what();
            EXPECT_EQ(std::string(e.what()).find("hidden-pw"), std::string::npos) << e.what();
        }
    }
    ScopedEnv https("HTTPS_PROXY", "ftp://proxy.example");
    EXPECT_THROW(proxy_for("wss", "server.example", 443), std::invalid_argument);
}

}  // namespace
