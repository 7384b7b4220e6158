#pragma once
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/http/http_client.hpp"
#include "platform/http/tls.hpp"

namespace lumora::iam::admin {

// Further settings applied to the HTTP client's settings when a shell builds it.
using ClientArgs = std::function<void(platform::http::HttpClientSettings&)>;
using Cookies = std::map<std::string, std::string>;

struct ClientOptions {
    Cookies cookies;
    platform::http::Headers headers;
    // Absent = no time limit at all.
    std::optional<platform::http::Timeout> timeout;
    platform::http::TlsSetting verify_ssl = true;
    bool follow_redirects = false;
    ClientArgs client_args;
};

// A client shell: holds connection settings and builds one blocking and one asynchronous HTTP client on
// first use, with the transport chain its kind installs. Not guarded: one thread uses a shell at a time,
// or its owner makes the first use safe.
class Client {
public:
    explicit Client(std::string base_url, ClientOptions options = {});
    virtual ~Client() = default;
    Client(const Client& other);
    Client& operator=(const Client&) = delete;

    std::shared_ptr<platform::http::HttpClient> get_http_client();
    std::shared_ptr<platform::http::AsyncHttpClient> get_async_http_client();
    // A ready client replaces the built one and ignores every setting of the shell.
    Client& set_http_client(std::shared_ptr<platform::http::HttpClient> client);
    Client& set_async_http_client(std::shared_ptr<platform::http::AsyncHttpClient> client);

    // Merge into the built clients (new values win) and return a shell that builds fresh clients.
    Client with_headers(const platform::http::Headers& headers) const { return with_headers_of(*this, headers); }
    Client with_cookies(const Cookies& cookies) const { return with_cookies_of(*this, cookies); }
    Client with_timeout(std::optional<platform::http::Timeout> timeout) const {
        return with_timeout_of(*this, timeout);
    }

    // Scoped use: entering builds the blocking client; leaving closes it. Only once per shell.
    Client& enter();
    void exit();
    boost::asio::awaitable<void> aenter();
    boost::asio::awaitable<void> aexit();

    const std::string& base_url() const { return base_url_; }
    const Cookies& cookies() const { return options_.cookies; }
    const platform::http::Headers& headers() const { return options_.headers; }
    const std::optional<platform::http::Timeout>& timeout() const { return options_.timeout; }
    const platform::http::TlsSetting& verify_ssl() const { return options_.verify_ssl; }
    bool follow_redirects() const { return options_.follow_redirects; }

protected:
    enum class ClientKind { blocking, async };
    // The default headers of a client about to be built: the shell's own map here.
    virtual platform::http::Headers default_headers(ClientKind kind) const;
    // The transports a shell of this kind installs; the plain transports here.
    virtual std::shared_ptr<platform::http::Transport> make_transport() const;
    virtual std::shared_ptr<platform::http::AsyncTransport> make_async_transport() const;

    template <typename Shell>
    static Shell with_headers_of(const Shell& self, const platform::http::Headers& headers) {
        self.for_each_built([&](platform::http::HttpClientBase& client) { client.merge_headers(headers); });
        Shell copy(self);
        copy.options_.headers.merge(headers);
        return copy;
    }
    template <typename Shell>
    static Shell with_cookies_of(const Shell& self, const Cookies& cookies) {
        self.for_each_built([&](platform::http::HttpClientBase& client) { client.merge_cookies(cookies); });
        Shell copy(self);
        for (const auto& [name, value] : cookies) copy.options_.cookies[name] = value;
        return copy;
    }
    template <typename Shell>
    static Shell with_timeout_of(const Shell& self, std::optional<platform::http::Timeout> timeout) {
        self.for_each_built([&](platform::http::HttpClientBase& client) { client.set_timeout(timeout); });
        Shell copy(self);
        copy.options_.timeout = timeout;
        return copy;
    }

private:
    platform::http::HttpClientSettings client_settings(ClientKind kind) const;
    void for_each_built(const std::function<void(platform::http::HttpClientBase&)>& change) const;
    void mark_entered();

    std::string base_url_;
    ClientOptions options_;
    std::shared_ptr<platform::http::HttpClient> client_;
    std::shared_ptr<platform::http::AsyncHttpClient> async_client_;
    bool entered_ = false;
};

}  // namespace lumora::iam::admin
