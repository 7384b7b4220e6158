#pragma once
#include <cstdint>
#include <memory>
#include <string>

namespace platform::http {
class HttpServer;
}

namespace lumora::run_agent::status {

// The agent's opt-in local HTTP endpoint for health checks (GET /healthz) and Prometheus (GET /metrics), on a
// thread of its own from construction until destruction.
class StatusEndpoint {
public:
    // Listens on `address`, "HOST:PORT". A loopback address serves only this machine; any other must be written
    // as an IP address (0.0.0.0, 192.0.2.7, [::]): no host (":9464") and a host name that resolves beyond
    // loopback are refused, so that neither a habit from other exporters nor a name's DNS entry opens the
    // endpoint to the network. Throws std::invalid_argument naming `source`
    // for a refused address, std::system_error when it cannot listen there.
    StatusEndpoint(const std::string& address, const std::string& source);
    ~StatusEndpoint();
    StatusEndpoint(const StatusEndpoint&) = delete;
    StatusEndpoint& operator=(const StatusEndpoint&) = delete;

    std::uint16_t port() const;

private:
    std::unique_ptr<platform::http::HttpServer> server_;
};

}  // namespace lumora::run_agent::status
