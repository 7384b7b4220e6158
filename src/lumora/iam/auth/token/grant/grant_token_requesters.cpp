/*
 * Builds the form fields for the password, client-credentials and refresh-token grants and sends
 * them to the realm's token endpoint. The shared base class joins token_url() and the subclass's
 * form() and hands both to post_form() or its coroutine twin, so a grant differs only in its
 * fields. The redirect URI of the common interface goes unused here.
 */
#include "lumora/iam/auth/token/grant/grant_token_requesters.hpp"

namespace lumora::iam {

namespace http = platform::http;

namespace {

// An absent value becomes empty text, so its field is still sent, with nothing after the "=".
std::string value_of(const std::optional<std::string>& value) { return value.value_or(""); }

}  // namespace

TokenMap FormGrantTokenRequester::new_tokens(const Credentials& credentials, const std::string& base_url,
                                             const std::optional<std::string>&, NoAuthClient& client,
                                             const std::optional<std::string>& refresh_token) const {
    return post_form(client, token_url(base_url, credentials), form(credentials, refresh_token));
}

boost::asio::awaitable<TokenMap> FormGrantTokenRequester::new_tokens_async(
    const Credentials& credentials, std::string base_url, std::optional<std::string>, NoAuthClient& client,
    std::optional<std::string> refresh_token) const {
    // The URL and the fields are built before the first suspension and passed by value, so the
    // running post does not refer to this call's arguments, except for the client, which must
    // outlive it.
    co_return co_await post_form_async(client, token_url(base_url, credentials), form(credentials, refresh_token));
}

http::FormFields PasswordGrantTokenRequester::form(const Credentials& credentials,
                                                   const std::optional<std::string>&) const {
    return {{"username", value_of(credentials.username())},
            {"password", value_of(credentials.password())},
            {"client_id", value_of(credentials.client_id())},
            {"grant_type", "password"},
            {"scope", "openid"}};
}

http::FormFields ClientCredentialsGrantTokenRequester::form(const Credentials& credentials,
                                                            const std::optional<std::string>&) const {
    return {{"client_id", value_of(credentials.client_id())},
            {"client_secret", value_of(credentials.client_secret_key())},
            {"grant_type", "client_credentials"},
            {"scope", "openid"}};
}

http::FormFields RefreshTokenGrantTokenRequester::form(const Credentials& credentials,
                                                       const std::optional<std::string>& refresh_token) const {
    http::FormFields fields = {{"client_id", value_of(credentials.client_id())},
                               {"grant_type", "refresh_token"},
                               {"refresh_token", value_of(refresh_token)}};
    // The secret is added only for client credentials. The dereference relies on
    // is_client_credentials() being true only when a secret key is present.
    if (credentials.is_client_credentials()) fields.emplace_back("client_secret", *credentials.client_secret_key());
    return fields;
}

// The keys equal the "grant_type" texts that the forms send. The refresh grant has no entry, so a
// lookup by its name finds nothing.
const std::map<std::string, std::shared_ptr<const TokenRequester>> TOKEN_REQUESTERS = {
    {"password", std::make_shared<PasswordGrantTokenRequester>()},
    {"client_credentials", std::make_shared<ClientCredentialsGrantTokenRequester>()},
};

}  // namespace lumora::iam
