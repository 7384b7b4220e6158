#pragma once
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/common/child_process.hpp"
#include "support/common/temp_dir.hpp"

namespace test_support {

using namespace std::chrono_literals;

std::string to_hex(std::string_view bytes);
std::string from_hex(std::string_view hex);

// One of the node peers of this folder, spoken to in JSON lines (see the scripts' headers).
class NodePeer {
public:
    NodePeer(const std::string& script, std::vector<std::string> arguments);

    // The first event, read earlier or now, for which `match` holds; it is taken out, the others stay.
    nlohmann::json wait_for(const std::function<bool(const nlohmann::json&)>& match,
                            std::chrono::milliseconds timeout = 20s);
    nlohmann::json wait_for_event(const std::string& name, std::chrono::milliseconds timeout = 20s);
    // Whether such an event arrives within `timeout` (for checking that something does not happen).
    bool sees(const std::function<bool(const nlohmann::json&)>& match, std::chrono::milliseconds timeout);
    void command(const nlohmann::json& command);

private:
    TempDir log_dir_{"zat-stomp-peer"};  // before process_: holds its standard error
    ChildProcess process_;
    std::deque<nlohmann::json> unread_;
};

// The server side over the real broker (server_side.js): publishes requests, collects replies.
class ServerSide : public NodePeer {
public:
    ServerSide(const std::string& url, const std::string& login, const std::string& passcode,
               const std::vector<std::string>& subscriptions = {});

    // Sends `request` (bin values as bin(bytes) makes them) MessagePack-encoded to /amq/queue/{queue}; returns once
    // the broker has it.
    void request(const std::string& queue, const std::string& correlation_id, const nlohmann::json& request,
                 const std::string& reply_to = "/temp-queue/replies");
    // Sends these exact body bytes; headers as given (reply-to defaults to /temp-queue/replies).
    void publish(const std::string& destination, std::string_view body, const nlohmann::json& headers);
    // The next reply: {"headers": {...}, "body_hex": ..., "body": ... or "decode_error": ...}.
    nlohmann::json next_reply(std::chrono::milliseconds timeout = 20s);
};

// The scripted STOMP-over-WebSocket server (scripted_peer.js).
class ScriptedPeer : public NodePeer {
public:
    explicit ScriptedPeer(std::vector<std::string> options = {});

    std::uint16_t port() const { return port_; }
    // The next frame received with this command (frames of other commands stay unread).
    nlohmann::json next_frame(const std::string& command, std::chrono::milliseconds timeout = 20s);
    void send_frame(const std::string& command, const nlohmann::json& headers, std::string_view body = {});
    void send_raw(std::string_view bytes, bool as_text = false);
    void close_clients();
    // Later SUBSCRIBEs get an ERROR frame with this message; empty: they are confirmed again.
    void refuse_subscriptions(const std::string& message);
    // Reads nothing more from the clients' sockets: their writes fill the socket buffers and stall.
    void stop_reading();

private:
    std::uint16_t port_ = 0;
};

// The link to a broker's Web-STOMP port (link_proxy.js): latency, cuts, and the broker out of reach.
class LinkProxy : public NodePeer {
public:
    explicit LinkProxy(std::uint16_t target_port);

    std::uint16_t port() const { return port_; }
    void set_latency(std::chrono::milliseconds round_trip);
    // Ends every connection through it.
    void cut();
    // Cuts, and refuses every connection until up().
    void down();
    void up();

private:
    void run(const nlohmann::json& command);
    std::uint16_t port_ = 0;
};

}  // namespace test_support
