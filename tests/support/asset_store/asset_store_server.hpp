#pragma once
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "support/common/child_process.hpp"
#include "support/common/temp_dir.hpp"
#include "support/identity_server/identity_server.hpp"

namespace test_support {

// The sandbox's asset server (sandbox/asset-store/server.js) on 127.0.0.1 and a free port, for one test
// binary, accepting the bearer tokens of the shared identity server. Assets are added through its
// controls; their files live in a temporary folder.
class AssetStoreServer {
public:
    AssetStoreServer();
    ~AssetStoreServer();

    int port() const { return port_; }
    // "127.0.0.1:{port}", the client's `address`.
    std::string address() const;
    IdentityServer& identity() const { return IdentityServer::shared(); }
    // The agent client's credentials at the identity server.
    static constexpr const char* AGENT_CLIENT_ID = "zat-run-agent";
    // The server-side client, whose service account the asset store takes for an administrator.
    static constexpr const char* SERVER_CLIENT_ID = "zat-sandbox-server";
    // A fresh access token of a client of the identity server (by default the agent's).
    std::string access_token(const std::string& client_id = AGENT_CLIENT_ID) const;

    // Adds an asset with its versions (see sandbox/asset-store/store.js) and returns it with its ID.
    nlohmann::json add_asset(const nlohmann::json& asset) const;
    void set_faults(const nlohmann::json& faults) const;
    void clear_faults() const;
    // {"api_requests", "file_requests", "file_bytes"} since the last reset.
    nlohmann::json counters() const;
    void reset_counters() const;

    // The instance shared by all tests of this binary: started on first use, stopped at exit.
    static AssetStoreServer& shared();

private:
    nlohmann::json control(const std::string& method, const std::string& path, const nlohmann::json& body) const;

    TempDir dir_;
    std::unique_ptr<ChildProcess> process_;
    int port_ = 0;
};

}  // namespace test_support
