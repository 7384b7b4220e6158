#pragma once
// Polling for a condition that another process or thread makes true.
#include <chrono>
#include <functional>

namespace test_support {

// Whether `condition` became true within `timeout`, asked every `interval`.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout,
                std::chrono::milliseconds interval = std::chrono::milliseconds(10));

}  // namespace test_support
