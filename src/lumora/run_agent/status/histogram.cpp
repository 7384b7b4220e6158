/*
 * Puts each duration in one bucket and adds it to a total; the two are separate atomics, so a
 * reader may see one updated before the other.
 */
#include "lumora/run_agent/status/histogram.hpp"

#include <algorithm>
#include <cmath>

namespace lumora::run_agent::status {

void DurationHistogram::observe(double seconds) {
    seconds = std::max(seconds, 0.0);
    // A bound is inclusive: a value equal to it belongs in its bucket.
    const auto bucket = std::lower_bound(BOUNDS.begin(), BOUNDS.end(), seconds) - BOUNDS.begin();
    // 0.05 goes to bucket 1, 0.07 to bucket 2, and 4000 to the extra bucket 12.
    buckets_[static_cast<std::size_t>(bucket)].fetch_add(1, std::memory_order_relaxed);
    // Whole microseconds allow an integer addition: 0.0123 s adds 12300.
    sum_microseconds_.fetch_add(static_cast<std::uint64_t>(std::llround(seconds * 1e6)), std::memory_order_relaxed);
}

std::vector<std::uint64_t> DurationHistogram::bucket_counts() const {
    std::vector<std::uint64_t> counts;
    for (const auto& bucket : buckets_) counts.push_back(bucket.load(std::memory_order_relaxed));
    return counts;
}

double DurationHistogram::sum() const {
    return static_cast<double>(sum_microseconds_.load(std::memory_order_relaxed)) / 1e6;
}

}  // namespace lumora::run_agent::status
