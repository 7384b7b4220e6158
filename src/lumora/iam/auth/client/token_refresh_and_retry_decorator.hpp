#pragma once
#include <memory>
#include <set>
#include <string>

#include "lumora/iam/auth/client/plain_transport.hpp"
#include "lumora/iam/auth/token/token_manager.hpp"
#include "platform/http/transport.hpp"

namespace lumora::iam {

struct TokenRefreshTransportArgs : PlainTransportArgs {
    std::string prefix = "Bearer";
    std::string auth_header_name = "Authorization";
    // Connection retries of the plain transport.
    int retries = 10;
};

// Puts the token manager's current token on every request (replacing any authorisation header the request
// brings) and, when a GET, PUT, POST or DELETE is answered 401, forces a token refresh and sends the
// request once more, returning that second answer whatever it is. Failures of the token manager and of the
// inner transport reach the caller. Keeps no state between requests: safe for concurrent requests.
class TokenRefreshAndRetryDecorator : public platform::http::Transport, public platform::http::AsyncTransport {
public:
    static const std::set<std::string> ALLOWED_METHODS;

    TokenRefreshAndRetryDecorator(std::shared_ptr<platform::http::Transport> inner,
                                  std::shared_ptr<TokenManager> token_manager, std::string prefix = "Bearer",
                                  std::string auth_header_name = "Authorization");
    TokenRefreshAndRetryDecorator(std::shared_ptr<platform::http::AsyncTransport> inner,
                                  std::shared_ptr<TokenManager> token_manager, std::string prefix = "Bearer",
                                  std::string auth_header_name = "Authorization");

    // A plain transport with connection retries = `retries` and the given TLS and protocol settings, wrapped.
    static std::shared_ptr<TokenRefreshAndRetryDecorator> token_refresh_transport(
        std::shared_ptr<TokenManager> token_manager, TokenRefreshTransportArgs args = {});
    static std::shared_ptr<TokenRefreshAndRetryDecorator> token_refresh_transport_async(
        std::shared_ptr<TokenManager> token_manager, TokenRefreshTransportArgs args = {});

    platform::http::Response handle_request(const platform::http::Request& request) override;
    boost::asio::awaitable<platform::http::Response> handle_async_request(platform::http::Request request) override;
    void close() override;
    boost::asio::awaitable<void> aclose() override;

private:
    void authorise(platform::http::Request& request, const std::optional<std::string>& token) const;
    static bool refreshes_on_401(const platform::http::Request& request, const platform::http::Response& response);

    std::shared_ptr<platform::http::Transport> inner_;
    std::shared_ptr<platform::http::AsyncTransport> async_inner_;
    std::shared_ptr<TokenManager> token_manager_;
    std::string prefix_;
    std::string auth_header_name_;
};

}  // namespace lumora::iam
