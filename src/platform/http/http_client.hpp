#pragma once
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/http/transport.hpp"

namespace platform::http {

// What a client adds to every request it sends.
struct HttpClientSettings {
    // Relative request URLs are resolved against it; absolute ones are sent as they are.
    std::string base_url;
    Headers headers;
    std::map<std::string, std::string> cookies;
    // Used when a request brings no time limits of its own; absent = no limit.
    std::optional<Timeout> timeout;
    bool follow_redirects = false;
};

// The request as the transport gets it: URL resolved, default headers and cookies added (the request's
// own headers win), time-out and redirect setting filled in.
Request prepare_request(const HttpClientSettings& settings, Request request);

// Settings shared by the blocking and the asynchronous client; changes apply to later requests.
class HttpClientBase {
public:
    explicit HttpClientBase(HttpClientSettings settings) : settings_(std::move(settings)) {}
    HttpClientSettings settings() const;
    void merge_headers(const Headers& headers);
    void merge_cookies(const std::map<std::string, std::string>& cookies);
    void set_timeout(std::optional<Timeout> timeout);

protected:
    Request prepare(Request request) const;

private:
    mutable std::mutex mutex_;
    HttpClientSettings settings_;
};

// A blocking HTTP client over a replaceable transport. Error statuses are returned, not thrown.
class HttpClient : public HttpClientBase {
public:
    HttpClient(HttpClientSettings settings, std::shared_ptr<Transport> transport);
    Response send(Request request);
    Response get(std::string url, Headers headers = {});
    void close() { transport_->close(); }
    const std::shared_ptr<Transport>& transport() const { return transport_; }

private:
    std::shared_ptr<Transport> transport_;
};

// The asynchronous twin.
class AsyncHttpClient : public HttpClientBase {
public:
    AsyncHttpClient(HttpClientSettings settings, std::shared_ptr<AsyncTransport> transport);
    boost::asio::awaitable<Response> send(Request request);
    boost::asio::awaitable<Response> get(std::string url, Headers headers = {});
    boost::asio::awaitable<void> aclose() { co_await transport_->aclose(); }
    const std::shared_ptr<AsyncTransport>& transport() const { return transport_; }

private:
    std::shared_ptr<AsyncTransport> transport_;
};

}  // namespace platform::http
