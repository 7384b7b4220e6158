#pragma once
#include <memory>
#include <string>

#include "lumora/iam/admin/authenticated_client.hpp"
#include "lumora/iam/auth/client/no_auth_client.hpp"
#include "lumora/iam/auth/client/token_refresh_and_retry_decorator.hpp"
#include "lumora/iam/auth/token/token_manager.hpp"

namespace lumora::iam {

// The settings of an AuthClient are those of the unauthenticated shell.
using AuthClientOptions = NoAuthClientOptions;

// A shell whose requests carry the token manager's current token. Both clients install, outermost
// first: status retry with the shell's retry settings, the token wrapper (a fresh token on every request,
// one forced refresh and resend on 401), and a plain transport with 10 connection retries. The token is
// set per request by the wrapper, never stored among the default headers, so no built client holds a
// token that could go stale and building a client sends no request.
//
// with_headers, with_cookies and with_timeout return an AuthClient on the same token manager (shared, not
// copied: tokens stay consistent across the copies) with the merged settings and no built clients of its
// own; like every shell's copy, it builds a fresh transport chain on first use.
class AuthClient : public admin::AuthenticatedClient {
public:
    // Throws std::invalid_argument without a token manager.
    AuthClient(std::string base_url, std::shared_ptr<TokenManager> token_manager, AuthClientOptions options = {});

    AuthClient with_headers(const platform::http::Headers& headers) const { return with_headers_of(*this, headers); }
    AuthClient with_cookies(const admin::Cookies& cookies) const { return with_cookies_of(*this, cookies); }
    AuthClient with_timeout(std::optional<platform::http::Timeout> timeout) const {
        return with_timeout_of(*this, timeout);
    }

    const std::shared_ptr<TokenManager>& token_manager() const { return token_manager_; }

protected:
    platform::http::Headers default_headers(ClientKind kind) const override;
    std::shared_ptr<platform::http::Transport> make_transport() const override;
    std::shared_ptr<platform::http::AsyncTransport> make_async_transport() const override;

private:
    TokenRefreshTransportArgs token_transport_args() const;

    std::shared_ptr<TokenManager> token_manager_;
    RetrySettings retry_;
    platform::http::Seconds connect_retry_wait_;
};

}  // namespace lumora::iam
