#pragma once
#include <string>

#include "platform/stomp/connection.hpp"

namespace lumora::run_agent {

class Client;

// The WebSocket path of the broker behind the server's address.
inline constexpr const char* BROKER_WS_PATH = "/mq/vedrive";

// The queue the server sends an agent's requests to.
std::string agent_queue_name(const std::string& agent_id);

// How the agent reaches the broker: the server's host and port, over TLS with `tls_context` when the server
// URL is https, through the proxy that the agent's proxy decision names for it, the virtual host "/", 10-second
// heart-beats, and `login` with the endpoint's current access token as passcode (fetched once the socket is open;
// `client` must outlive the connect). Opening the socket is retried without end.
platform::stomp::ConnectionOptions broker_connection_options(const Client& client, SSL_CTX* tls_context,
                                                             const std::string& login);

}  // namespace lumora::run_agent
