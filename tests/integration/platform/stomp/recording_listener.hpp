#pragma once
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/stomp/connection.hpp"

namespace platform::stomp::testing {

using namespace std::chrono_literals;

// Records every callback, so that a test can wait for the one it expects.
class RecordingListener : public ConnectionListener {
public:
    struct Event {
        std::string callback;  // "on_connected", "on_disconnected", "on_message", "on_error", "on_receipt"
        Frame frame;
    };

    void on_connected(const Frame& frame) override { record("on_connected", frame); }
    void on_disconnected() override { record("on_disconnected", {}); }
    void on_message(const Frame& frame) override { record("on_message", frame); }
    void on_error(const Frame& frame) override { record("on_error", frame); }
    void on_receipt(const Frame& frame) override { record("on_receipt", frame); }

    // The next not yet taken event of this callback, or nothing after `timeout`.
    std::optional<Frame> wait_for(const std::string& callback, std::chrono::milliseconds timeout = 20s);
    int count(const std::string& callback);

protected:
    void record(const std::string& callback, const Frame& frame);

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Event> events_;
    std::vector<bool> taken_;
};

}  // namespace platform::stomp::testing
