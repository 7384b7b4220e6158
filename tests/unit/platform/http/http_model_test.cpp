#include <gtest/gtest.h>

#include "platform/http/headers.hpp"
#include "platform/http/http_client.hpp"
#include "platform/http/request.hpp"
#include "platform/http/response.hpp"
#include "platform/http/url.hpp"
#include "platform/http/wait.hpp"

namespace platform::http {
namespace {

TEST(Headers, NamesCompareWithoutCaseAndSetReplacesEveryField) {
    Headers headers;
    headers.add("Set-Cookie", "a=1");
    headers.add("set-cookie", "b=2");
    headers.set("SET-COOKIE", "c=3");
    EXPECT_EQ(headers.size(), 1u);
    EXPECT_EQ(headers.get("set-cookie"), "c=3");
    headers.merge(Headers{{"Accept", "x"}});
    EXPECT_EQ(headers.get("accept"), "x");
    headers.remove("ACCEPT");
    EXPECT_FALSE(headers.contains("Accept"));
}

TEST(FormEncode, EscapesReservedCharactersAndKeepsFieldOrder) {
    EXPECT_EQ(form_encode({{"b", "x y"}, {"a", "1&2=3"}, {"c", "ü/~"}}), "b=x+y&a=1%262%3D3&c=%C3%BC%2F~");
}

TEST(Response, ContentTypeIsTheBareMediaTypeInLowerCase) {
    Response response;
    response.headers.set("Content-Type", " Application/JSON ; charset=utf-8");
    EXPECT_EQ(response.content_type(), "application/json");
    EXPECT_EQ(Response().content_type(), "");
}

TEST(ParseUrl, SplitsAbsoluteUrls) {
    auto url = parse_url("HTTPS://User@Example.COM:8443/a/b?q=1#frag");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->scheme, "https");
    EXPECT_EQ(url->host, "example.com");
    EXPECT_EQ(url->port, 8443);
    EXPECT_EQ(url->path, "/a/b");
    EXPECT_EQ(url->query, "q=1");
    EXPECT_EQ(url->fragment, "frag");
    EXPECT_EQ(parse_url("http://h?#")->query, std::nullopt);
    EXPECT_FALSE(parse_url("not a url"));
    const std::string with_nul = "https://zat.example.com";
    EXPECT_FALSE(parse_url(with_nul + '\0' + ".evil.example/"));
}

TEST(ExponentialBackoff, DoublesFromTheFactorUpToTheCap) {
    EXPECT_EQ(exponential_backoff(Seconds(0.5), 0, Seconds(120)).count(), 0);
    EXPECT_EQ(exponential_backoff(Seconds(0.5), 1, Seconds(120)).count(), 0.5);
    EXPECT_EQ(exponential_backoff(Seconds(0.5), 4, Seconds(120)).count(), 4);
    EXPECT_EQ(exponential_backoff(Seconds(0.5), 9, Seconds(120)).count(), 120);
    EXPECT_EQ(exponential_backoff(Seconds(0.5), 5000, Seconds(120)).count(), 120);
}

TEST(PrepareRequest, ResolvesRelativeUrlsAndLetsRequestHeadersWin) {
    HttpClientSettings settings;
    settings.base_url = "http://h/base/";
    settings.headers.set("Accept", "a");
    settings.headers.set("X-Default", "d");
    settings.cookies = {{"k", "v"}, {"s", "t"}};
    settings.timeout = Timeout::all(std::chrono::seconds(3));
    Request request;
    request.url = "/items";
    request.headers.set("accept", "b");
    Request prepared = prepare_request(settings, request);
    EXPECT_EQ(prepared.url, "http://h/base/items");
    EXPECT_EQ(prepared.headers.get("Accept"), "b");
    EXPECT_EQ(prepared.headers.get("X-Default"), "d");
    EXPECT_EQ(prepared.headers.get("Cookie"), "k=v; s=t");
    EXPECT_EQ(prepared.timeout, settings.timeout);
    request.url = "https://other/x";
    EXPECT_EQ(prepare_request(settings, request).url, "https://other/x");
}

}  // namespace
}  // namespace platform::http
