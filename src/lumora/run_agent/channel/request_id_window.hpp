#pragma once
#include <algorithm>
#include <cstddef>
#include <deque>

#include "platform/msgpack/value.hpp"

namespace lumora::run_agent {

// The request IDs seen most recently, for dropping requests that the broker delivers twice. Adding one
// beyond the capacity forgets the oldest. Used by one thread only.
class RequestIdWindow {
public:
    static constexpr std::size_t CAPACITY = 100;

    bool contains(const platform::msgpack::Value& request_id) const {
        return std::find(ids_.begin(), ids_.end(), request_id) != ids_.end();
    }

    void add(platform::msgpack::Value request_id) {
        ids_.push_back(std::move(request_id));
        if (ids_.size() > CAPACITY) ids_.pop_front();
    }

private:
    std::deque<platform::msgpack::Value> ids_;
};

}  // namespace lumora::run_agent
