/*
 * Sends one HTTP request as a coroutine and turns the final answer into a body or an exception.
 * The arguments become a request and a retry policy, and a client made for this call sends the
 * request through a retrying transport. The answer is read by its content type before its status
 * is judged, because an error answer supplies the text of the KeycloakException.
 */
#include "lumora/utils/send_http_request.hpp"

#include <exception>
#include <stdexcept>

#include "lumora/utils/deferred_ssl_context.hpp"
#include "platform/http/errors.hpp"
#include "platform/http/http_client.hpp"
#include "platform/http/plain_transport.hpp"
#include "platform/http/retry.hpp"
#include "platform/log/loggers.hpp"

namespace lumora::utils {
namespace {

namespace http = platform::http;

// Includes the first try, whereas the policy's total counts the repeats: 5 attempts are 1 try and
// 4 retries.
constexpr int ATTEMPTS = 5;

http::RetryPolicy retry_policy(const HttpRequestArgs& args) {
    http::RetryPolicy policy;
    policy.total = ATTEMPTS - 1;
    // POST and PATCH are listed as well, so a server may receive a request that changes something
    // more than once.
    policy.methods = {"DELETE", "GET", "HEAD", "OPTIONS", "PATCH", "POST", "PUT", "TRACE"};
    for (long status = 500; status < 600; ++status) policy.statuses.insert(status);
    policy.retry_failures = true;
    policy.backoff_factor = args.first_retry_wait;
    return policy;
}

http::Request build_request(const HttpRequestArgs& args) {
    http::Request request;
    request.method = args.method;
    request.url = args.endpoint_url;
    if (args.json) request.json(*args.json);
    if (args.data) {
        if (const auto* fields = std::get_if<http::FormFields>(&*args.data)) {
            request.form(*fields);
        } else {
            request.body = std::get<std::string>(*args.data);
        }
    }
    // The caller's headers are set after the body, so they are applied on top of any header the
    // body calls have set.
    for (const auto& [name, value] : args.headers) request.headers.set(name, value);
    return request;
}

// A string member comes back without its quotes and any other value as JSON text, so 42 gives "42"
// and a null gives "null". The fallback serves a missing member only.
std::string member_text(const nlohmann::json& object, const char* name, const char* fallback) {
    auto it = object.find(name);
    if (it == object.end()) return fallback;
    return it->is_string() ? it->get<std::string>() : it->dump();
}

}  // namespace

// The arguments are taken by value so that the coroutine's frame owns them while it is suspended.
// The check on data and json runs inside the coroutine, so its exception appears when the result
// is awaited, not at the call.
boost::asio::awaitable<ResponseBody> send_http_request(HttpRequestArgs args) {
    if (args.data && args.json) throw std::invalid_argument("send_http_request takes a data or a json body, not both");
    auto log = platform::log::root_logger();
    log->debug("Sending request to {} {}", args.method, args.endpoint_url);

    http::TransportOptions options;
    options.tls = ssl_context_when_needed(args.verify_ssl, args.certificate);
    http::AsyncHttpClient client({}, std::make_shared<http::AsyncRetryingTransport>(
                                         http::make_plain_async_transport(options), retry_policy(args)));
    // The client, its connections and its TLS context serve this call only and go when it returns.
    http::Response response;
    try {
        response = co_await client.send(build_request(args));
    } catch (const http::ConnectionError&) {
        // Other exceptions leave unwrapped; this one keeps the ConnectionError nested for callers
        // that unpack it.
        std::throw_with_nested(std::runtime_error("Failed to connect to " + args.method + " " + args.endpoint_url));
    }
    log->debug("Received {} response from {} {}", response.status, args.method, args.endpoint_url);
    ResponseBody body;
    std::string error_message;
    if (response.content_type() == "application/json") {
        nlohmann::json value = response.json();
        // An object holding just "error": "invalid_grant" gives "invalid_grant. Unknown
        // description"; an array or a plain value gives the raw body. The text must be taken
        // before `value` is moved into `body`.
        error_message = value.is_object() ? member_text(value, "error", "Unknown error") + ". " +
                                                member_text(value, "error_description", "Unknown description")
                                          : response.body;
        body = std::move(value);
    } else {
        error_message = response.body;
        body = response.body;
    }
    if (response.status >= 400) throw KeycloakException(static_cast<int>(response.status), error_message);
    co_return body;
}

}  // namespace lumora::utils
