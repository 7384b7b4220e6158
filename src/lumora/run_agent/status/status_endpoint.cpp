/*
 * Decides whether a configured listen address may be used, then serves agent health and metrics
 * over HTTP. The constructor parses the address, checks it and only then creates the server, so a
 * refused address throws before anything listens. The two route handlers hold no state: each
 * request reads the shared agent_metrics() afresh.
 */
#include "lumora/run_agent/status/status_endpoint.hpp"

#include <stdexcept>

#include <fmt/format.h>

#include "lumora/run_agent/common/agent_logger.hpp"
#include "lumora/run_agent/status/agent_metrics.hpp"
#include "lumora/run_agent/status/metrics_text.hpp"
#include "platform/http/http_server.hpp"
#include "platform/http/listen_address.hpp"

namespace lumora::run_agent::status {

namespace http = platform::http;

namespace {

// The address to listen on, by the rule StatusEndpoint states.
http::HostAddress listen_ip(const http::ListenAddress& address, const std::string& source) {
    if (address.host.empty()) {
        throw std::invalid_argument(
            fmt::format("{} ':{}' names no host: write 127.0.0.1:{} to serve this machine, or 0.0.0.0:{} (or [::]:{}) "
                        "to serve every network the machine is on",
                        source, address.port, address.port, address.port, address.port));
    }
    const auto resolved = http::resolve_host(address.host);
    if (http::is_ip_literal(address.host)) return resolved.front();
    // Checks each result although only the first is used, so a name that mixes loopback and other
    // addresses is refused whatever their order.
    for (const auto& each : resolved) {
        if (!each.loopback) {
            throw std::invalid_argument(fmt::format(
                "{} names the host {}, which resolves to {}, not a loopback address: write the IP address itself to "
                "serve the status endpoint beyond this machine",
                source, address.host, each.ip));
        }
    }
    return resolved.front();
}

http::ServerResponse health() {
    const ChannelState state = agent_metrics().channel.state();
    // Any state but subscribed answers 503, so a probe needs to look only at the status code.
    const bool healthy = state == ChannelState::subscribed;
    return {healthy ? 200u : 503u, "application/json",
            fmt::format(R"({{"healthy":{},"state":"{}"}})", healthy, describe(state)) + "\n"};
}

http::ServerResponse metrics() { return {200, MetricsText::CONTENT_TYPE, agent_metrics().text()}; }

}  // namespace

StatusEndpoint::StatusEndpoint(const std::string& address, const std::string& source) {
    http::ListenAddress parsed;
    try {
        parsed = http::parse_listen_address(address);
    } catch (const std::invalid_argument& e) {
        throw std::invalid_argument(source + ": " + e.what());
    }
    const http::HostAddress listened = listen_ip(parsed, source);
    server_ = std::make_unique<http::HttpServer>(listened.ip, parsed.port,
                                                 std::map<std::string, http::HttpServer::Route>{
                                                     {"/healthz", health},
                                                     {"/metrics", metrics},
                                                 },
                                                 "StatusEndpoint");
    const std::string host = listened.ip.find(':') == std::string::npos ? listened.ip : "[" + listened.ip + "]";
    const std::string url = fmt::format("http://{}:{}", host, server_->port());
    agent_logger().log(listened.loopback ? spdlog::level::info : spdlog::level::warn,
                       "Status endpoint listening on {} (/healthz, /metrics){}", url,
                       listened.loopback ? "" : ", open to other machines");
}

// Defaulted here because the header only forward-declares HttpServer, and unique_ptr needs the
// complete type to delete it.
StatusEndpoint::~StatusEndpoint() = default;

std::uint16_t StatusEndpoint::port() const { return server_->port(); }

}  // namespace lumora::run_agent::status
