/*
 * Puts the authorization header into the settings a shell gives its HTTP clients, building its
 * value from prefix and token whenever a client is built.
 */
#include "lumora/iam/admin/authenticated_client.hpp"

#include "lumora/iam/auth/token/authorization_header.hpp"

namespace lumora::iam::admin {

// The cast moves just the base part of the options, so prefix and auth_header_name are still
// intact for the later initialisers.
AuthenticatedClient::AuthenticatedClient(std::string base_url, std::string token, AuthenticatedClientOptions options)
    : Client(std::move(base_url), static_cast<ClientOptions&&>(options)),
      token_(std::move(token)),
      prefix_(std::move(options.prefix)),
      auth_header_name_(std::move(options.auth_header_name)),
      masked_token_(std::make_shared<platform::log::ScopedSecret>(token_)) {}

platform::http::Headers AuthenticatedClient::default_headers(ClientKind kind) const {
    platform::http::Headers headers = Client::default_headers(kind);
    headers.set(auth_header_name_, authorization_value(prefix_, token_));
    return headers;
}

}  // namespace lumora::iam::admin
