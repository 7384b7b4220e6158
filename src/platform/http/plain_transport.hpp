#pragma once
#include <memory>

#include "platform/http/transport.hpp"
#include "platform/http/transport_options.hpp"

namespace platform::http {

// The plain transports, the ones at the bottom of every chain that reach the network. They are handed out
// as the interfaces, so that no code outside this layer depends on the library that does the transfers.
std::shared_ptr<Transport> make_plain_transport(TransportOptions options = {});
std::shared_ptr<AsyncTransport> make_plain_async_transport(TransportOptions options = {});

}  // namespace platform::http
