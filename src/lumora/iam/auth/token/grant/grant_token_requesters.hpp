#pragma once
#include <map>
#include <memory>

#include "lumora/iam/auth/token/grant/token_requester.hpp"

namespace lumora::iam {

// A grant that is one form-encoded POST to the realm's token endpoint: the grant types differ only in
// their form fields, so sending lives here once.
class FormGrantTokenRequester : public TokenRequester {
public:
    TokenMap new_tokens(const Credentials& credentials, const std::string& base_url,
                        const std::optional<std::string>& redirect_uri, NoAuthClient& client,
                        const std::optional<std::string>& refresh_token = std::nullopt) const final;
    boost::asio::awaitable<TokenMap> new_tokens_async(
        const Credentials& credentials, std::string base_url, std::optional<std::string> redirect_uri,
        NoAuthClient& client, std::optional<std::string> refresh_token = std::nullopt) const final;

    // The grant's form fields, in the order they are sent.
    virtual platform::http::FormFields form(const Credentials& credentials,
                                            const std::optional<std::string>& refresh_token) const = 0;
};

// Resource-owner password grant: username, password, client_id, grant_type, scope.
class PasswordGrantTokenRequester : public FormGrantTokenRequester {
public:
    platform::http::FormFields form(const Credentials& credentials,
                                    const std::optional<std::string>& refresh_token = std::nullopt) const override;
};

// Client-credentials grant: client_id, client_secret, grant_type, scope.
class ClientCredentialsGrantTokenRequester : public FormGrantTokenRequester {
public:
    platform::http::FormFields form(const Credentials& credentials,
                                    const std::optional<std::string>& refresh_token = std::nullopt) const override;
};

// Refresh-token grant: client_id, grant_type, refresh_token, and client_secret when there is one.
class RefreshTokenGrantTokenRequester : public FormGrantTokenRequester {
public:
    platform::http::FormFields form(const Credentials& credentials,
                                    const std::optional<std::string>& refresh_token) const override;
};

// The requester of each grant type that a token manager can choose by itself.
extern const std::map<std::string, std::shared_ptr<const TokenRequester>> TOKEN_REQUESTERS;

}  // namespace lumora::iam
