#pragma once
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "support/common/child_process.hpp"
#include "support/common/temp_dir.hpp"

namespace test_support {

// The sandbox's identity server (sandbox/identity/server.js: the npm OAuth2 server behind Keycloak's
// paths, checks and error bodies) on 127.0.0.1 and a free port, for one test binary. Realm "zat" under
// "/auth"; clients and users as in `config` (the server's JSON config format).
class IdentityServer {
public:
    // The client that the agent signs in as.
    static constexpr const char* AGENT_CLIENT_ID = "zat-run-agent";

    explicit IdentityServer(const nlohmann::json& config = nlohmann::json::object());
    ~IdentityServer();

    int port() const { return port_; }
    std::string base_url() const;  // "http://127.0.0.1:{port}/auth"
    const std::string& token_url() const { return token_url_; }
    std::string client_secret(const std::string& client_id) const;
    std::string user_password(const std::string& username) const;

    // Test controls under /_sandbox; each fails the call on a status of 400 or above.
    nlohmann::json control(const std::string& method, const std::string& path,
                           const nlohmann::json& body = nullptr) const;
    void reset() const { control("POST", "/reset"); }
    nlohmann::json counters() const { return control("GET", "/counters"); }
    nlohmann::json token_requests() const { return control("GET", "/token-requests"); }
    // The public key its tokens are signed with (PEM), for a broker that is to accept them.
    std::string signing_key_pem() const;

    // The instance shared by all tests of this binary: started on first use, stopped at exit.
    static IdentityServer& shared();

private:
    TempDir dir_;
    std::unique_ptr<ChildProcess> process_;
    int port_ = 0;
    std::string token_url_;
    nlohmann::json ready_;
};

}  // namespace test_support
