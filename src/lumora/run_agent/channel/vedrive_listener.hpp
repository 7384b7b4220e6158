#pragma once
#include <cstdint>
#include <memory>

#include "platform/stomp/connection.hpp"

namespace lumora::run_agent {

class VEDriveClient;

// The callbacks of one broker connection, handed to the channel that made it. Runs on that connection's
// receiver thread.
class VEDriveListener : public platform::stomp::ConnectionListener {
public:
    VEDriveListener(VEDriveClient& vedrive_client, std::uint64_t connection_generation);

    void on_connected(const platform::stomp::Frame& frame) override;
    void on_disconnected() override;
    void on_message(const platform::stomp::Frame& frame) override;
    void on_error(const platform::stomp::Frame& frame) override;
    void on_receipt(const platform::stomp::Frame& frame) override;

    VEDriveClient& vedrive_client;
    // Which of the channel's connections this listener serves.
    const std::uint64_t connection_generation;
    // That connection, set before it connects: requests are acknowledged on the connection they came on.
    std::weak_ptr<platform::stomp::Connection> connection;
};

}  // namespace lumora::run_agent
