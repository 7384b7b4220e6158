/*
 * Fills the gaps in a caller's request from the client's settings and hands the result to the
 * transport. Both clients go through prepare, which holds the mutex only while it reads the
 * settings, so a slow transfer does not hold up a settings change and a request once prepared
 * keeps its values. get only builds a request and passes it to send.
 */
#include "platform/http/http_client.hpp"

namespace platform::http {
namespace {

bool is_absolute(const std::string& url) { return url.find("://") != std::string::npos; }

std::string resolve(const std::string& base_url, const std::string& url) {
    if (base_url.empty() || is_absolute(url)) return url;
    if (url.empty()) return base_url;
    std::string base = base_url;
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base + (url.front() == '/' ? "" : "/") + url;
}

std::string cookie_header(const std::map<std::string, std::string>& cookies) {
    std::string out;
    for (const auto& [name, value] : cookies) out += (out.empty() ? "" : "; ") + name + "=" + value;
    return out;
}

}  // namespace

Request prepare_request(const HttpClientSettings& settings, Request request) {
    request.url = resolve(settings.base_url, request.url);
    Headers headers = settings.headers;
    // Cookies are not mixed: a Cookie header on the request replaces the settings' cookies as a
    // whole. Otherwise the cookies replace any Cookie field among the default headers.
    if (!settings.cookies.empty() && !request.headers.contains("Cookie"))
        headers.set("Cookie", cookie_header(settings.cookies));
    // Merged last, so that the request's fields override the defaults.
    headers.merge(request.headers);
    request.headers = std::move(headers);
    if (!request.timeout) request.timeout = settings.timeout;
    if (!request.follow_redirects) request.follow_redirects = settings.follow_redirects;
    return request;
}

HttpClientSettings HttpClientBase::settings() const {
    std::lock_guard lock(mutex_);
    return settings_;
}

void HttpClientBase::merge_headers(const Headers& headers) {
    std::lock_guard lock(mutex_);
    settings_.headers.merge(headers);
}

void HttpClientBase::merge_cookies(const std::map<std::string, std::string>& cookies) {
    std::lock_guard lock(mutex_);
    // A known name gets the new value; names absent from `cookies` stay, so nothing can be removed
    // this way.
    for (const auto& [name, value] : cookies) settings_.cookies[name] = value;
}

void HttpClientBase::set_timeout(std::optional<Timeout> timeout) {
    std::lock_guard lock(mutex_);
    settings_.timeout = timeout;
}

Request HttpClientBase::prepare(Request request) const {
    std::lock_guard lock(mutex_);
    return prepare_request(settings_, std::move(request));
}

HttpClient::HttpClient(HttpClientSettings settings, std::shared_ptr<Transport> transport)
    : HttpClientBase(std::move(settings)), transport_(std::move(transport)) {}

Response HttpClient::send(Request request) { return transport_->handle_request(prepare(std::move(request))); }

Response HttpClient::get(std::string url, Headers headers) {
    Request request;
    request.url = std::move(url);
    request.headers = std::move(headers);
    return send(std::move(request));
}

AsyncHttpClient::AsyncHttpClient(HttpClientSettings settings, std::shared_ptr<AsyncTransport> transport)
    : HttpClientBase(std::move(settings)), transport_(std::move(transport)) {}

boost::asio::awaitable<Response> AsyncHttpClient::send(Request request) {
    co_return co_await transport_->handle_async_request(prepare(std::move(request)));
}

boost::asio::awaitable<Response> AsyncHttpClient::get(std::string url, Headers headers) {
    Request request;
    request.url = std::move(url);
    request.headers = std::move(headers);
    co_return co_await send(std::move(request));
}

}  // namespace platform::http
