/*
 * Holds delivered requests in a bounded queue between the threads that offer them and the one that
 * takes them. One mutex guards the queue and the stop flag, and a stop empties the queue and
 * refuses later offers. The duplicate check works without that mutex, since a single thread calls
 * it.
 */
#include "lumora/run_agent/channel/request_intake.hpp"

#include <algorithm>

namespace lumora::run_agent {

// A limit of 16 MiB gives a prefetch of 4, one of 1 MiB is cut from 64 to 8, and one of 100 MiB is
// raised from 0 to 1.
RequestIntake::RequestIntake(std::size_t max_message_size)
    : prefetch_(std::clamp<std::size_t>(PREFETCH_BYTES / std::max<std::size_t>(max_message_size, 1), 1, MAX_PREFETCH)) {
}

bool RequestIntake::offer(IncomingRequest request) {
    {
        std::lock_guard lock(mutex_);
        if (stopped_ || requests_.size() >= prefetch_ * CONNECTIONS) return false;
        requests_.push_back(std::move(request));
    }
    ready_.notify_one();
    return true;
}

void RequestIntake::drop_connection(std::uint64_t generation) {
    std::deque<IncomingRequest> kept;
    std::deque<IncomingRequest> stale;
    {
        std::lock_guard lock(mutex_);
        for (auto& request : requests_) {
            (request.connection_generation == generation ? stale : kept).push_back(std::move(request));
        }
        requests_.swap(kept);
    }
    // `stale` frees the bodies here, outside the lock.
}

std::optional<IncomingRequest> RequestIntake::next(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    if (!ready_.wait_for(lock, timeout, [this] { return stopped_ || !requests_.empty(); }) || stopped_) {
        return std::nullopt;
    }
    IncomingRequest request = std::move(requests_.front());
    requests_.pop_front();
    return request;
}

void RequestIntake::stop() {
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        requests_.clear();
    }
    ready_.notify_all();
}

bool RequestIntake::first_time(const platform::msgpack::Value& request_id) {
    if (seen_.contains(request_id)) return false;
    seen_.add(request_id);
    return true;
}

}  // namespace lumora::run_agent
