#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

namespace lumora::run_agent::status {

// Durations in seconds counted into fixed buckets with relaxed atomics: observing takes no lock.
class DurationHistogram {
public:
    // Upper bounds in seconds, from a quick stop_qte to a suite synchronisation of an hour.
    static constexpr std::array<double, 12> BOUNDS = {0.01, 0.05, 0.1, 0.5, 1, 5, 10, 30, 60, 300, 1800, 3600};

    void observe(double seconds);

    static std::vector<double> bounds() { return {BOUNDS.begin(), BOUNDS.end()}; }
    // Per bucket, not cumulative; the last one counts what lies above every bound.
    std::vector<std::uint64_t> bucket_counts() const;
    double sum() const;

private:
    std::array<std::atomic<std::uint64_t>, BOUNDS.size() + 1> buckets_{};
    std::atomic<std::uint64_t> sum_microseconds_{0};
};

}  // namespace lumora::run_agent::status
