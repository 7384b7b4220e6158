#pragma once
#include <memory>
#include <string>

#include "lumora/iam/admin/client.hpp"
#include "platform/log/secrets.hpp"

namespace lumora::iam::admin {

struct AuthenticatedClientOptions : ClientOptions {
    std::string prefix = "Bearer";
    std::string auth_header_name = "Authorization";
};

// An admin shell that sends a fixed bearer token: its clients carry `auth_header_name` = prefix, blank,
// token among their default headers. The token is masked in every log while a shell holds it.
class AuthenticatedClient : public Client {
public:
    AuthenticatedClient(std::string base_url, std::string token, AuthenticatedClientOptions options = {});

    AuthenticatedClient with_headers(const platform::http::Headers& headers) const {
        return with_headers_of(*this, headers);
    }
    AuthenticatedClient with_cookies(const Cookies& cookies) const { return with_cookies_of(*this, cookies); }
    AuthenticatedClient with_timeout(std::optional<platform::http::Timeout> timeout) const {
        return with_timeout_of(*this, timeout);
    }

    const std::string& token() const { return token_; }
    const std::string& prefix() const { return prefix_; }
    const std::string& auth_header_name() const { return auth_header_name_; }

protected:
    platform::http::Headers default_headers(ClientKind kind) const override;

private:
    std::string token_;
    std::string prefix_;
    std::string auth_header_name_;
    std::shared_ptr<platform::log::ScopedSecret> masked_token_;
};

}  // namespace lumora::iam::admin
