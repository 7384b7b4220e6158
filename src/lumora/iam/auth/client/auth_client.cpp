/*
 * Joins an admin shell to a token manager, so that authorization is handled in the transport chain
 * instead of by a fixed default header. The constructor keeps the manager and retry settings, and
 * the make functions use them when the base shell first builds a client.
 */
#include "lumora/iam/auth/client/auth_client.hpp"

#include <stdexcept>

namespace lumora::iam {
namespace {

namespace http = platform::http;

admin::AuthenticatedClientOptions shell_options(AuthClientOptions& options) {
    admin::AuthenticatedClientOptions shell;
    // Fills just the base part, so prefix and header name keep their defaults. The constructor
    // reads retry and connect_retry_wait from the same options afterwards.
    static_cast<admin::ClientOptions&>(shell) = std::move(options).shell_options();
    return shell;
}

const std::shared_ptr<TokenManager>& required(const std::shared_ptr<TokenManager>& token_manager) {
    if (!token_manager) throw std::invalid_argument("AuthClient requires a token manager");
    return token_manager;
}

}  // namespace

AuthClient::AuthClient(std::string base_url, std::shared_ptr<TokenManager> token_manager, AuthClientOptions options)
    : admin::AuthenticatedClient(std::move(base_url), "", shell_options(options)),
      token_manager_(required(token_manager)),
      retry_(std::move(options.retry)),
      connect_retry_wait_(options.connect_retry_wait) {}

// Skips the direct base class on purpose, because its version would add the fixed token header.
http::Headers AuthClient::default_headers(ClientKind kind) const { return admin::Client::default_headers(kind); }

TokenRefreshTransportArgs AuthClient::token_transport_args() const {
    TokenRefreshTransportArgs args;
    args.verify = verify_ssl();
    args.connect_retry_wait = connect_retry_wait_;
    args.prefix = prefix();
    args.auth_header_name = auth_header_name();
    return args;
}

std::shared_ptr<http::Transport> AuthClient::make_transport() const {
    std::shared_ptr<http::Transport> token_wrapper =
        TokenRefreshAndRetryDecorator::token_refresh_transport(token_manager_, token_transport_args());
    // The retry layer is outermost, so the attempts it makes pass through the token layer.
    return std::make_shared<RetryTransportDecorator>(std::move(token_wrapper), retry_);
}

std::shared_ptr<http::AsyncTransport> AuthClient::make_async_transport() const {
    std::shared_ptr<http::AsyncTransport> token_wrapper =
        TokenRefreshAndRetryDecorator::token_refresh_transport_async(token_manager_, token_transport_args());
    return std::make_shared<RetryTransportDecorator>(std::move(token_wrapper), retry_);
}

}  // namespace lumora::iam
