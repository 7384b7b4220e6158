#pragma once
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "lumora/iam/auth/client/no_auth_client.hpp"
#include "lumora/iam/auth/token/grant/credentials.hpp"
#include "lumora/iam/auth/token/grant/grant_token_requesters.hpp"
#include "lumora/iam/auth/token/keycloak_url.hpp"
#include "platform/event_loop/awaitable.hpp"

namespace lumora::iam {

// Seconds since the Unix epoch.
using UnixClock = std::function<double()>;
double system_unix_time();

inline const std::vector<std::string> VALID_REFRESH_FAILURES = {"Refresh token expired", "Token is not active",
                                                                "Session not active"};

struct TokenManagerArgs {
    std::optional<AuthConfig> config;
    bool lazy_init = true;
    // Replaces the requester chosen by grant type.
    std::shared_ptr<const TokenRequester> token_requester;
    std::optional<std::string> redirect_uri;
    platform::http::TlsSetting verify_ssl = true;
    // Settings of the shells that carry token requests (their TLS setting is `verify_ssl`); tests shorten
    // the waits here.
    NoAuthClientOptions client_options;
    UnixClock clock = system_unix_time;
    // Told as each request to the token endpoint ends (a refresh that falls back to a new grant is one):
    // whether it brought tokens. Called with the token lock held; it must not block.
    std::function<void(bool)> on_token_request;
};

// An access token with what its holder needs to know about its expiry, in seconds.
struct AccessToken {
    std::string value;
    // Left to live when it was handed out.
    double expires_in = 0;
    // Its whole lifetime as the identity server stated it ("expires_in" of the answer), taken as at most a
    // year and at least 0.
    double lifetime = 0;
};

// The access-token source: hands out a valid token, from its cache while the token has more than 20
// seconds to live, else by the refresh grant when it holds a refresh token, else by a new grant of its
// own type. One re-entrant lock makes check, request and replacement one step for every thread and for
// the event loop (whose retrieval holds the lock while it waits for the endpoint, and waits for the lock
// without blocking the loop). The tokens held are masked in every log, and released from the masking once
// dropped.
class TokenManager : public KeycloakUrl {
public:
    static constexpr const char* ACCESS_TOKEN = "access_token";
    static constexpr const char* ID_TOKEN = "id_token";
    static constexpr const char* REFRESH_TOKEN = "refresh_token";
    static constexpr const char* EXPIRES_IN = "expires_in";
    static constexpr const char* EXPIRES_AT = "expires_at";
    static constexpr int LEEWAY_SECONDS = 20;

    // Throws std::invalid_argument for an unknown grant type without a requester or for credentials not
    // suitable for the grant type; when not lazy, also whatever the first token request throws.
    TokenManager(Credentials credentials, std::string grant_type, TokenManagerArgs args = {});
    ~TokenManager() override;

    static std::shared_ptr<TokenManager> client_credentials_grant(
        const std::string& client_id, const std::string& client_secret_key,
        const std::optional<std::string>& realm = std::nullopt,
        const std::optional<Environment>& process_env = std::nullopt, TokenManagerArgs args = {});
    static std::shared_ptr<TokenManager> kc_admin_password_grant(
        const std::optional<Environment>& process_env = std::nullopt,
        const std::optional<std::string>& username = std::nullopt,
        const std::optional<std::string>& password = std::nullopt,
        const std::optional<std::string>& client_id = std::nullopt, TokenManagerArgs args = {});
    static std::shared_ptr<TokenManager> realm_user_password_grant(
        const std::string& username, const std::string& password,
        const std::optional<std::string>& realm = std::nullopt,
        const std::optional<Environment>& process_env = std::nullopt,
        const std::optional<std::string>& client_id = std::nullopt, TokenManagerArgs args = {});

    // The token of that kind after a retrieval; absent when the endpoint sent none. Failures of the token
    // request (UnexpectedStatus, IamException, transport errors) reach the caller; the cache is kept.
    std::optional<std::string> access_token();
    std::optional<std::string> id_token();
    std::optional<std::string> refresh_token();
    // An access token with more than `min_validity` (at least the usual 20 seconds) left to live: the cached
    // one, else a fresh one (which may live shorter, if that is all the identity server gives). The request
    // ends with platform::http::Cancelled as soon as `cancel` is requested. Throws IamException when the
    // identity server sent no access token.
    AccessToken valid_access_token(double min_validity, std::stop_token cancel = {});
    boost::asio::awaitable<std::optional<std::string>> access_token_async();
    boost::asio::awaitable<std::optional<std::string>> id_token_async();
    boost::asio::awaitable<std::optional<std::string>> refresh_token_async();

    // Drops the access token (keeping the refresh token) so that the next retrieval fetches; with lazy
    // false, fetches at once.
    void trigger_refresh(bool lazy = true);
    // A service refused this access token (revoked, or the clocks disagree): drops it, unless another one has
    // replaced it meanwhile, so that the next retrieval fetches instead of handing it out again. Waiting for a
    // token request of another thread ends with platform::http::Cancelled as soon as `cancel` is requested.
    void drop_refused_access_token(const std::string& refused, std::stop_token cancel = {});
    boost::asio::awaitable<void> trigger_refresh_async(bool lazy = true);

    bool lazy_init() const { return lazy_init_; }
    const std::string& grant_type() const { return grant_type_; }
    const Credentials& credentials() const { return credentials_; }

private:
    class AsyncLock;
    // The lock, waited for until `cancel`: another thread's token request may hold it for minutes.
    std::unique_lock<std::recursive_timed_mutex> lock_unless_cancelled(const std::stop_token& cancel);
    TokenMap _retrieve_tokens(double leeway = LEEWAY_SECONDS, std::stop_token cancel = {});
    boost::asio::awaitable<TokenMap> _retrieve_tokens_async();
    bool _access_token_expired(double leeway = LEEWAY_SECONDS) const;
    std::shared_ptr<NoAuthClient> client_for_request(std::stop_token cancel = {});
    void store(TokenMap answer);
    // Takes `tokens` as the map, masking its token values in logs and releasing those it no longer holds.
    void replace_tokens(TokenMap tokens);
    void clear_access_token();

    std::recursive_timed_mutex lock_;
    Credentials credentials_;
    bool lazy_init_;
    std::string grant_type_;
    std::optional<std::string> redirect_uri_;
    platform::http::TlsSetting verify_ssl_;
    NoAuthClientOptions client_options_;
    UnixClock clock_;
    std::function<void(bool)> on_token_request_;
    std::shared_ptr<const TokenRequester> token_requester_;
    std::shared_ptr<const TokenRequester> refresh_requester_;
    std::shared_ptr<NoAuthClient> internal_client_;
    TokenMap tokens_ = TokenMap::object();
};

}  // namespace lumora::iam
