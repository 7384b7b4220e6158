/*
 * Turns one set of options into HTTP clients, built lazily and then kept. A get call gathers
 * settings through client_settings, asks a virtual function for the transport and caches the
 * client for later calls. Derived shells change headers and transports by overriding those virtual
 * functions. Scoped use works on the same cached clients, and its blocking and awaitable forms
 * share one entered flag.
 */
#include "lumora/iam/admin/client.hpp"

#include <stdexcept>

#include "platform/http/plain_transport.hpp"

namespace lumora::iam::admin {

namespace http = platform::http;

Client::Client(std::string base_url, ClientOptions options)
    : base_url_(std::move(base_url)), options_(std::move(options)) {}

// A copy shares the settings but builds clients of its own.
Client::Client(const Client& other) : base_url_(other.base_url_), options_(other.options_) {}

http::Headers Client::default_headers(ClientKind) const { return options_.headers; }

http::HttpClientSettings Client::client_settings(ClientKind kind) const {
    http::HttpClientSettings settings;
    settings.base_url = base_url_;
    settings.headers = default_headers(kind);
    settings.cookies = options_.cookies;
    settings.timeout = options_.timeout;
    settings.follow_redirects = options_.follow_redirects;
    // Runs last, so client_args sees the filled settings and can replace any of them, even the
    // base URL.
    if (options_.client_args) options_.client_args(settings);
    return settings;
}

std::shared_ptr<http::Transport> Client::make_transport() const {
    http::TransportOptions transport;
    transport.tls = options_.verify_ssl;
    return http::make_plain_transport(transport);
}

std::shared_ptr<http::AsyncTransport> Client::make_async_transport() const {
    http::TransportOptions transport;
    transport.tls = options_.verify_ssl;
    return http::make_plain_async_transport(transport);
}

std::shared_ptr<http::HttpClient> Client::get_http_client() {
    // Built here rather than in the constructor, where the virtual calls would not yet reach a
    // derived shell's overrides.
    if (!client_) client_ = std::make_shared<http::HttpClient>(client_settings(ClientKind::blocking), make_transport());
    return client_;
}

std::shared_ptr<http::AsyncHttpClient> Client::get_async_http_client() {
    if (!async_client_)
        async_client_ =
            std::make_shared<http::AsyncHttpClient>(client_settings(ClientKind::async), make_async_transport());
    return async_client_;
}

Client& Client::set_http_client(std::shared_ptr<http::HttpClient> client) {
    // A null pointer empties the slot, so the next get call builds a client from the settings
    // again.
    client_ = std::move(client);
    return *this;
}

Client& Client::set_async_http_client(std::shared_ptr<http::AsyncHttpClient> client) {
    async_client_ = std::move(client);
    return *this;
}

void Client::for_each_built(const std::function<void(http::HttpClientBase&)>& change) const {
    if (client_) change(*client_);
    if (async_client_) change(*async_client_);
}

void Client::mark_entered() {
    if (entered_) throw std::logic_error("client shell for " + base_url_ + " can be entered only once");
    // Set before the client is built, so an entry whose build throws still counts as the one
    // allowed.
    entered_ = true;
}

Client& Client::enter() {
    mark_entered();
    get_http_client();
    return *this;
}

void Client::exit() { get_http_client()->close(); }

boost::asio::awaitable<void> Client::aenter() {
    mark_entered();
    get_async_http_client();
    co_return;
}

boost::asio::awaitable<void> Client::aexit() { co_await get_async_http_client()->aclose(); }

}  // namespace lumora::iam::admin
