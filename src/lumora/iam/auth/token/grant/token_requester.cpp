/*
 * Turns a URL, form fields and call options into an HTTP request, sends it through the client's
 * blocking or asynchronous transport and reduces the response to a RawResult. Both transports
 * share the same request builders and interpret(), so they agree on accepted statuses and body
 * handling. The form helpers on top narrow that result to JSON, as token requests need.
 */
#include "lumora/iam/auth/token/grant/token_requester.hpp"

#include <algorithm>

#include "lumora/iam/auth/client/unexpected_status.hpp"
#include "lumora/iam/auth/iam_exception.hpp"

namespace lumora::iam {
namespace {

namespace http = platform::http;

http::Request make_request(const std::string& method, const std::string& url, const RawCallOptions& options) {
    http::Request request;
    request.method = method;
    request.url = url;
    request.headers = options.headers;
    // Assigned only when the caller chose a value; otherwise the request keeps its own default.
    if (options.follow_redirects) request.follow_redirects = *options.follow_redirects;
    return request;
}

http::Request make_post(const std::string& url, const http::FormFields& form, const RawCallOptions& options) {
    http::Request request = make_request("POST", url, options);
    request.body = http::form_encode(form);
    return request;
}

// The status is checked before anything else, so even a caller who wants the whole response gets
// an exception for an unexpected code. An empty list of expected codes means the default list, not
// "accept nothing".
RawResult interpret(http::Response response, const RawCallOptions& options) {
    const std::vector<long>& expected = options.expected_codes.empty() ? TokenRequester::EXPECTED_RESPONSE_CODES
                                                                       : options.expected_codes;
    if (std::find(expected.begin(), expected.end(), response.status) == expected.end()) {
        throw UnexpectedStatus(static_cast<int>(response.status), std::move(response.body));
    }
    if (!options.content_only) return response;
    // Handled before parsing: a 204 has no body, and empty text would be discarded as invalid JSON
    // and come back as a string.
    if (response.status == 204) return nlohmann::json::object();
    // With exceptions switched off, a parse failure yields a discarded value, which lets the raw
    // body be returned instead.
    nlohmann::json parsed = nlohmann::json::parse(response.body, nullptr, false);
    if (parsed.is_discarded()) return std::move(response.body);
    return parsed;
}

RawCallOptions form_post_options() {
    RawCallOptions options;
    options.headers.set("content-type", "application/x-www-form-urlencoded");
    return options;
}

// A 204 passes through as an empty object. form_post_options() leaves content_only on, so the only
// other alternative that can arrive here is the text of a body that did not parse.
TokenMap json_answer(RawResult result, const std::string& url) {
    if (auto* value = std::get_if<nlohmann::json>(&result)) return std::move(*value);
    // The body is not shown: a token endpoint's answer may hold tokens.
    throw IamException("Token endpoint " + url + " answered with a body that is not JSON");
}

}  // namespace

const std::vector<long> TokenRequester::EXPECTED_RESPONSE_CODES = {200, 201, 204};

std::string TokenRequester::token_url(const std::string& base_url, const Credentials& credentials) {
    // Realm "demo" gives the base URL followed by "/realms/demo/protocol/openid-connect/token".
    // The base must not end in "/", or the path would start with two slashes.
    return base_url + "/realms/" + credentials.realm().value_or("") + "/protocol/openid-connect/token";
}

RawResult TokenRequester::_raw_post(NoAuthClient& client, const std::string& url, const http::FormFields& form,
                                    RawCallOptions options) {
    return interpret(client.get_http_client()->send(make_post(url, form, options)), options);
}

RawResult TokenRequester::_raw_get(NoAuthClient& client, const std::string& url, RawCallOptions options) {
    return interpret(client.get_http_client()->send(make_request("GET", url, options)), options);
}

// The URL, form and options are taken by value so that they live in the coroutine's frame across
// the suspension. The client is a reference and must stay alive until the coroutine finishes.
boost::asio::awaitable<RawResult> TokenRequester::_raw_post_async(NoAuthClient& client, std::string url,
                                                                  http::FormFields form, RawCallOptions options) {
    auto async_client = client.get_async_http_client();
    co_return interpret(co_await async_client->send(make_post(url, form, options)), options);
}

boost::asio::awaitable<RawResult> TokenRequester::_raw_get_async(NoAuthClient& client, std::string url,
                                                                 RawCallOptions options) {
    auto async_client = client.get_async_http_client();
    co_return interpret(co_await async_client->send(make_request("GET", url, options)), options);
}

TokenMap TokenRequester::post_form(NoAuthClient& client, const std::string& url, const http::FormFields& form) {
    return json_answer(_raw_post(client, url, form, form_post_options()), url);
}

boost::asio::awaitable<TokenMap> TokenRequester::post_form_async(NoAuthClient& client, std::string url,
                                                                 http::FormFields form) {
    // The form is moved because nothing reads it afterwards; the URL is copied because
    // json_answer() may need it for its message after the await.
    co_return json_answer(co_await _raw_post_async(client, url, std::move(form), form_post_options()), url);
}

}  // namespace lumora::iam
