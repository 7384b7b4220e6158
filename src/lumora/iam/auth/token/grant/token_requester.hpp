#pragma once
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "lumora/iam/auth/client/no_auth_client.hpp"
#include "lumora/iam/auth/token/grant/credentials.hpp"
#include "platform/event_loop/awaitable.hpp"

namespace lumora::iam {

// The token endpoint's JSON object, plus "expires_at" once the manager stamped it.
using TokenMap = nlohmann::json;

// What a raw call gives back: the parsed JSON (an empty object for 204), the body's bytes when they are
// not JSON, or the whole response when the caller asked for more than the content.
using RawResult = std::variant<nlohmann::json, std::string, platform::http::Response>;

struct RawCallOptions {
    platform::http::Headers headers;
    // Absent: the client's setting (off for the identity library's shells).
    std::optional<bool> follow_redirects;
    // Absent or empty: 200, 201 and 204.
    std::vector<long> expected_codes;
    bool content_only = true;
};

// Asks the token endpoint of a realm for tokens with one grant type. Requesters keep no state.
class TokenRequester {
public:
    static constexpr const char* URL_TOKEN = "{base_url}/realms/{realm_name}/protocol/openid-connect/token";
    static const std::vector<long> EXPECTED_RESPONSE_CODES;

    virtual ~TokenRequester() = default;

    // The endpoint's answer. Throws UnexpectedStatus for a status other than 200, 201 or 204, IamException
    // when the answer is not JSON, and the transport's failures unchanged.
    virtual TokenMap new_tokens(const Credentials& credentials, const std::string& base_url,
                                const std::optional<std::string>& redirect_uri, NoAuthClient& client,
                                const std::optional<std::string>& refresh_token = std::nullopt) const = 0;
    virtual boost::asio::awaitable<TokenMap> new_tokens_async(
        const Credentials& credentials, std::string base_url, std::optional<std::string> redirect_uri,
        NoAuthClient& client, std::optional<std::string> refresh_token = std::nullopt) const = 0;

    // URL_TOKEN filled with the base URL and the credentials' realm.
    static std::string token_url(const std::string& base_url, const Credentials& credentials);

    static RawResult _raw_post(NoAuthClient& client, const std::string& url, const platform::http::FormFields& form,
                               RawCallOptions options = {});
    static RawResult _raw_get(NoAuthClient& client, const std::string& url, RawCallOptions options = {});
    static boost::asio::awaitable<RawResult> _raw_post_async(NoAuthClient& client, std::string url,
                                                             platform::http::FormFields form,
                                                             RawCallOptions options = {});
    static boost::asio::awaitable<RawResult> _raw_get_async(NoAuthClient& client, std::string url,
                                                            RawCallOptions options = {});

protected:
    // Posts the grant's form fields to the token endpoint and returns its JSON answer.
    static TokenMap post_form(NoAuthClient& client, const std::string& url, const platform::http::FormFields& form);
    static boost::asio::awaitable<TokenMap> post_form_async(NoAuthClient& client, std::string url,
                                                            platform::http::FormFields form);
};

}  // namespace lumora::iam
