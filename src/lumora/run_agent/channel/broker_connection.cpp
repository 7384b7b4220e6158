#include "lumora/run_agent/channel/broker_connection.hpp"

#include "lumora/run_agent/endpoint/client.hpp"
#include "platform/http/proxy.hpp"

namespace lumora::run_agent {

using namespace std::chrono_literals;

std::string agent_queue_name(const std::string& agent_id) { return "/amq/queue/agent." + agent_id; }

platform::stomp::ConnectionOptions broker_connection_options(const Client& client, SSL_CTX* tls_context,
                                                             const std::string& login) {
    platform::stomp::ConnectionOptions options;
    options.host = client.host();
    options.port = static_cast<std::uint16_t>(client.port());
    options.path = BROKER_WS_PATH;
    if (client.is_ssl()) options.tls_context = tls_context;
    if (auto proxy = platform::http::proxy_for(client.is_ssl() ? "wss" : "ws", client.host(), options.port)) {
        options.proxy = platform::stomp::TunnelProxy{proxy->host, proxy->port, proxy->username, proxy->password};
    }
    options.virtual_host = "/";
    options.login = login;
    // Fetched once the socket is open: a broker out of reach for longer than a token lives must not be
    // offered the token that was current when the attempt began.
    options.passcode_source = [&client] { return client.access_token(); };
    options.heartbeat_send = 10000ms;
    options.heartbeat_receive = 10000ms;
    options.max_open_attempts = 0;
    return options;
}

}  // namespace lumora::run_agent
