#pragma once
#include <memory>
#include <optional>
#include <string>

#include "lumora/iam/auth/token/token_manager.hpp"
#include "lumora/run_agent/engine/agent_error_reporter.hpp"

namespace lumora::run_agent {

// The ZAT server as an address: the validated server URL with its TLS settings, and the source of the
// bearer token. Immutable after construction; read from every thread.
class Client : public AgentErrorReporter {
public:
    // Throws std::invalid_argument for a server URL `validated_server_url` refuses.
    Client(const std::string& server_url, std::shared_ptr<iam::TokenManager> token_manager, bool verify_ssl = true,
           std::optional<std::string> certificate = std::nullopt);

    // "{scheme}://{netloc}", the scheme in lower case.
    const std::string& server_url() const { return server_url_; }
    const std::shared_ptr<iam::TokenManager>& token_manager() const { return token_manager_; }
    bool verify_ssl() const { return verify_ssl_; }
    const std::optional<std::string>& certificate() const { return certificate_; }

    // Lower-case host name (without the brackets of an IPv6 address).
    std::string host() const;
    // The explicit non-zero port, else 443 for https and 80 for http.
    int port() const;
    bool is_ssl() const;
    // The current access token (blocking; may request or refresh one). Throws iam::IamException when the
    // identity server sent none.
    std::string access_token() const;

    // PUT {server_url}/ai/agents/{agent_id}/error with {"last_error": error_msg}, on the event loop. Every
    // failure of the token request or the call reaches the caller.
    boost::asio::awaitable<void> update_agent_error(std::string agent_id, std::string error_msg) const override;

private:
    std::string server_url_;
    std::shared_ptr<iam::TokenManager> token_manager_;
    bool verify_ssl_;
    std::optional<std::string> certificate_;
};

}  // namespace lumora::run_agent
