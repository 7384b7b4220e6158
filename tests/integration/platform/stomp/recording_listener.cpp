/*
 * Stores callbacks in arrival order under one mutex and wakes waiting tests. Entry i of taken_
 * tells whether wait_for() has already handed out entry i of events_, so both vectors must grow
 * together.
 */
#include "recording_listener.hpp"

namespace platform::stomp::testing {

void RecordingListener::record(const std::string& callback, const Frame& frame) {
    {
        std::lock_guard lock(mutex_);
        events_.push_back({callback, frame});
        taken_.push_back(false);
    }
    changed_.notify_all();
}

std::optional<Frame> RecordingListener::wait_for(const std::string& callback, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    std::optional<Frame> found;
    // The predicate also runs before the first wait, so an event that came earlier is found at
    // once.
    changed_.wait_for(lock, timeout, [&] {
        for (std::size_t i = 0; i < events_.size(); ++i) {
            if (!taken_[i] && events_[i].callback == callback) {
                taken_[i] = true;
                found = events_[i].frame;
                return true;
            }
        }
        return false;
    });
    return found;
}

// Counts taken events too.
int RecordingListener::count(const std::string& callback) {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (const auto& event : events_) {
        n += event.callback == callback ? 1 : 0;
    }
    return n;
}

}  // namespace platform::stomp::testing
