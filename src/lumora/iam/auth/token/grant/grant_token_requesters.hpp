#pragma once
#include "lumora/iam/auth/token/grant/token_requester.hpp"

namespace lumora::iam {

// Resource-owner password grant: username, password, client_id, grant_type, scope.
class PasswordGrantTokenRequester : public TokenRequester {
public:
    TokenMap new_tokens(const Credentials& credentials, const std::string& base_url,
                        const std::optional<std::string>& redirect_uri, NoAuthClient& client,
                        const std::optional<std::string>& refresh_token = std::nullopt) const override;
    boost::asio::awaitable<TokenMap> new_tokens_async(const Credentials& credentials, std::string base_url,
                                                      std::optional<std::string> redirect_uri, NoAuthClient& client,
                                                      std::optional<std::string> refresh_token = std::nullopt) const override;
    static platform::http::FormFields form(const Credentials& credentials);
};

// Client-credentials grant: client_id, client_secret, grant_type, scope.
class ClientCredentialsGrantTokenRequester : public TokenRequester {
public:
    TokenMap new_tokens(const Credentials& credentials, const std::string& base_url,
                        const std::optional<std::string>& redirect_uri, NoAuthClient& client,
                        const std::optional<std::string>& refresh_token = std::nullopt) const override;
    boost::asio::awaitable<TokenMap> new_tokens_async(const Credentials& credentials, std::string base_url,
                                                      std::optional<std::string> redirect_uri, NoAuthClient& client,
                                                      std::optional<std::string> refresh_token = std::nullopt) const override;
    static platform::http::FormFields form(const Credentials& credentials);
};

// Refresh-token grant: client_id, grant_type, refresh_token, and client_secret when there is one.
class RefreshTokenGrantTokenRequester : public TokenRequester {
public:
    TokenMap new_tokens(const Credentials& credentials, const std::string& base_url,
                        const std::optional<std::string>& redirect_uri, NoAuthClient& client,
                        const std::optional<std::string>& refresh_token = std::nullopt) const override;
    boost::asio::awaitable<TokenMap> new_tokens_async(const Credentials& credentials, std::string base_url,
                                                      std::optional<std::string> redirect_uri, NoAuthClient& client,
                                                      std::optional<std::string> refresh_token = std::nullopt) const override;
    static platform::http::FormFields form(const Credentials& credentials, const std::optional<std::string>& refresh_token);
};

}  // namespace lumora::iam

#include <map>
#include <memory>

namespace lumora::iam {

// The requester of each grant type that a token manager can choose by itself.
extern const std::map<std::string, std::shared_ptr<const TokenRequester>> TOKEN_REQUESTERS;

}  // namespace lumora::iam
