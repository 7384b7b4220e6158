#pragma once
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace lumora::asset_manager {

// Calls `work(i)` for every i below `count`, spread over the machine's cores (the calling thread takes
// part). The first exception stops the handing out of further items and is rethrown once every thread
// has finished.
template <class Work>
void parallel_for(std::size_t count, Work work) {
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::exception_ptr error;
    std::mutex error_mutex;
    const auto drain = [&] {
        for (std::size_t i = next++; i < count && !failed; i = next++) {
            try {
                work(i);
            } catch (...) {
                std::lock_guard lock(error_mutex);
                if (!error) error = std::current_exception();
                failed = true;
            }
        }
    };
    const std::size_t threads = std::min<std::size_t>(std::max(1U, std::thread::hardware_concurrency()), count);
    {
        std::vector<std::jthread> helpers;
        for (std::size_t t = 1; t < threads; ++t) helpers.emplace_back(drain);
        drain();
    }
    if (error) std::rethrow_exception(error);
}

}  // namespace lumora::asset_manager
