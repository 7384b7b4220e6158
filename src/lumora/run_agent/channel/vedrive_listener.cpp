/*
 * Hands each event of one broker connection to the channel client, adding the connection's
 * generation to all but the log-only connected notice so the client can tell which connection an
 * event belongs to.
 */
#include "lumora/run_agent/channel/vedrive_listener.hpp"

#include "lumora/run_agent/channel/vedrive_client.hpp"
#include "lumora/run_agent/common/agent_logger.hpp"

namespace lumora::run_agent {

VEDriveListener::VEDriveListener(VEDriveClient& vedrive_client, std::uint64_t connection_generation)
    : vedrive_client(vedrive_client), connection_generation(connection_generation) {}

void VEDriveListener::on_connected(const platform::stomp::Frame& /*frame*/) {
    agent_logger().info("Opened webstomp connection");
}

// This enters the client's reconnect loop on the receiver thread, so the call may last until the
// loop ends.
void VEDriveListener::on_disconnected() { vedrive_client.on_disconnected(connection_generation); }

void VEDriveListener::on_message(const platform::stomp::Frame& frame) {
    // The connection travels as a weak pointer: a waiting request can be acknowledged where it
    // arrived without keeping an ended connection alive.
    vedrive_client.on_message(IncomingRequest{frame.body, frame.header_or("reply-to"),
                                              frame.header_or("correlation-id"), frame.header_or("message-id"),
                                              connection, connection_generation, frame.dropped_body_size});
}

void VEDriveListener::on_error(const platform::stomp::Frame& frame) {
    vedrive_client.on_error(frame, connection_generation);
}

void VEDriveListener::on_receipt(const platform::stomp::Frame& frame) {
    vedrive_client.on_receipt(frame.header_or("receipt-id"), connection_generation);
}

}  // namespace lumora::run_agent
