#pragma once
#include <algorithm>
#include <chrono>

namespace platform::process {

// What remains of a wait until `deadline`, rounded up to whole milliseconds and never negative, for the
// system calls that take a millisecond timeout.
inline std::chrono::milliseconds time_left(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return std::max(left, std::chrono::milliseconds(0));
}

}  // namespace platform::process
