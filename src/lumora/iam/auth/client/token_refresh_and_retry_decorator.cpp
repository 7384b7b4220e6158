/*
 * Puts an access token on each request and, when a request is refused with 401, refreshes the
 * token and sends the request one more time. The token is asked of the shared token manager just
 * before each send, so nothing is cached here. The blocking and asynchronous paths follow the same
 * steps: authorise, send, check the status, refresh, authorise again, resend. Only the path that
 * matches the constructor used is available; the other throws.
 */
#include "lumora/iam/auth/client/token_refresh_and_retry_decorator.hpp"

#include <stdexcept>

#include "lumora/iam/auth/iam_exception.hpp"
#include "lumora/iam/auth/token/authorization_header.hpp"
#include "platform/log/loggers.hpp"

namespace lumora::iam {
namespace {

namespace http = platform::http;

std::shared_ptr<spdlog::logger> refresh_decorator_logger() {
    static const auto log = platform::log::get_logger("lumora.iam.auth.client.token_refresh_and_retry_decorator");
    return log;
}

constexpr long UNAUTHORIZED = 401;

}  // namespace

// This set limits only the refresh and resend. A request with another method, such as PATCH, still
// carries a token, but its 401 goes straight back to the caller.
const std::set<std::string> TokenRefreshAndRetryDecorator::ALLOWED_METHODS = {"GET", "PUT", "POST", "DELETE"};

TokenRefreshAndRetryDecorator::TokenRefreshAndRetryDecorator(std::shared_ptr<http::Transport> inner,
                                                             std::shared_ptr<TokenManager> token_manager,
                                                             std::string prefix, std::string auth_header_name)
    : inner_(std::move(inner)),
      token_manager_(std::move(token_manager)),
      prefix_(std::move(prefix)),
      auth_header_name_(std::move(auth_header_name)) {}

TokenRefreshAndRetryDecorator::TokenRefreshAndRetryDecorator(std::shared_ptr<http::AsyncTransport> inner,
                                                             std::shared_ptr<TokenManager> token_manager,
                                                             std::string prefix, std::string auth_header_name)
    : async_inner_(std::move(inner)),
      token_manager_(std::move(token_manager)),
      prefix_(std::move(prefix)),
      auth_header_name_(std::move(auth_header_name)) {}

std::shared_ptr<TokenRefreshAndRetryDecorator> TokenRefreshAndRetryDecorator::token_refresh_transport(
    std::shared_ptr<TokenManager> token_manager, TokenRefreshTransportArgs args) {
    // The transport has to be built before the next line moves the prefix and header name out of
    // args.
    std::shared_ptr<http::Transport> plain = make_plain_transport(args, args.retries);
    return std::make_shared<TokenRefreshAndRetryDecorator>(std::move(plain), std::move(token_manager),
                                                           std::move(args.prefix), std::move(args.auth_header_name));
}

std::shared_ptr<TokenRefreshAndRetryDecorator> TokenRefreshAndRetryDecorator::token_refresh_transport_async(
    std::shared_ptr<TokenManager> token_manager, TokenRefreshTransportArgs args) {
    std::shared_ptr<http::AsyncTransport> plain = make_plain_async_transport(args, args.retries);
    return std::make_shared<TokenRefreshAndRetryDecorator>(std::move(plain), std::move(token_manager),
                                                           std::move(args.prefix), std::move(args.auth_header_name));
}

// Runs before both sends. The second time it works on the request that was already refused, so it
// relies on set putting the new token in place of the old one.
void TokenRefreshAndRetryDecorator::authorise(http::Request& request, const std::optional<std::string>& token) const {
    // A missing token stops the request before it is sent. If it is missing after the refresh, the
    // caller gets this exception and not the earlier 401 response.
    if (!token) throw IamException("The identity server at " + token_manager_->url() + " sent no access token");
    request.headers.set(auth_header_name_, authorization_value(prefix_, *token));
}

// Both conditions must hold: a 403 does not cause a refresh, since only 401 is checked, and
// neither does a 401 to a HEAD request.
bool TokenRefreshAndRetryDecorator::refreshes_on_401(const http::Request& request, const http::Response& response) {
    return response.status == UNAUTHORIZED && ALLOWED_METHODS.contains(request.method);
}

http::Response TokenRefreshAndRetryDecorator::handle_request(const http::Request& request) {
    if (!inner_)
        throw std::logic_error(
            "TokenRefreshAndRetryDecorator wraps an asynchronous transport: use handle_async_request");
    // The caller's request is const, so the token goes on a copy and the caller's own headers stay
    // unchanged.
    http::Request authorised = request;
    authorise(authorised, token_manager_->access_token());
    http::Response response = inner_->handle_request(authorised);
    if (!refreshes_on_401(request, response)) return response;
    refresh_decorator_logger()->info("{} {} was refused with 401: refreshing the token and sending it once more",
                                     request.method, request.url);
    // The refresh has to come before the token is read again; otherwise the resend could carry the
    // very token that was just refused.
    token_manager_->trigger_refresh(false);
    authorise(authorised, token_manager_->access_token());
    // This second answer is returned unchecked, even if it is another 401. That bounds the work at
    // two sends and one forced refresh per call, so a server that keeps refusing cannot cause a
    // loop.
    return inner_->handle_request(authorised);
}

boost::asio::awaitable<http::Response> TokenRefreshAndRetryDecorator::handle_async_request(http::Request request) {
    // In a coroutine this check runs when the result is awaited, so the exception appears there
    // and not at the call itself.
    if (!async_inner_)
        throw std::logic_error("TokenRefreshAndRetryDecorator wraps a blocking transport: use handle_request");
    // The request was taken by value, so it can be changed in place without the extra copy that
    // the blocking version makes.
    authorise(request, co_await token_manager_->access_token_async());
    http::Response response = co_await async_inner_->handle_async_request(request);
    if (!refreshes_on_401(request, response)) co_return response;
    refresh_decorator_logger()->info("{} {} was refused with 401: refreshing the token and sending it once more",
                                     request.method, request.url);
    co_await token_manager_->trigger_refresh_async(false);
    authorise(request, co_await token_manager_->access_token_async());
    // This is the last use of the request, so it can be moved; the first send had to pass a copy
    // to keep it for this one.
    co_return co_await async_inner_->handle_async_request(std::move(request));
}

// Closes only the inner transport. The token manager is shared with other owners and is left
// alone.
void TokenRefreshAndRetryDecorator::close() {
    if (inner_) inner_->close();
}

// The asynchronous counterpart of close; it does nothing when the decorator wraps a blocking
// transport.
boost::asio::awaitable<void> TokenRefreshAndRetryDecorator::aclose() {
    if (async_inner_) co_await async_inner_->aclose();
}

}  // namespace lumora::iam
