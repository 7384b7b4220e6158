#pragma once
#include <optional>
#include <string>

#include "lumora/iam/admin/client.hpp"
#include "lumora/iam/auth/client/retry_transport_decorator.hpp"

namespace lumora::iam {

struct NoAuthClientOptions {
    admin::Cookies cookies;
    platform::http::Headers headers;
    std::optional<platform::http::Timeout> timeout;
    platform::http::TlsSetting verify_ssl = true;
    bool follow_redirects = false;
    admin::ClientArgs client_args;
    // Retry behaviour of the installed transports; the defaults are the library's.
    RetrySettings retry;
    platform::http::Seconds connect_retry_wait{0.5};
    // Of the plain transport under the retries (see platform::http::TransportOptions).
    platform::http::ConnectRetryObserver on_connect_retry;
    bool retry_unanswered = false;
    std::stop_token cancel;

    // The settings that every shell keeps (all but the transport's).
    admin::ClientOptions shell_options() &&;
};

// The identity library's unauthenticated shell: status retry with all defaults over a plain transport
// that retries failed connections 12 times, for blocking and asynchronous use.
class NoAuthClient : public admin::Client {
public:
    explicit NoAuthClient(std::string base_url, NoAuthClientOptions options = {});

    NoAuthClient with_headers(const platform::http::Headers& headers) const { return with_headers_of(*this, headers); }
    NoAuthClient with_cookies(const admin::Cookies& cookies) const { return with_cookies_of(*this, cookies); }
    NoAuthClient with_timeout(std::optional<platform::http::Timeout> timeout) const {
        return with_timeout_of(*this, timeout);
    }

protected:
    std::shared_ptr<platform::http::Transport> make_transport() const override;
    std::shared_ptr<platform::http::AsyncTransport> make_async_transport() const override;

private:
    RetryTransportArgs transport_args() const;

    RetrySettings retry_;
    platform::http::Seconds connect_retry_wait_;
    platform::http::ConnectRetryObserver on_connect_retry_;
    bool retry_unanswered_;
    std::stop_token cancel_;
};

}  // namespace lumora::iam
