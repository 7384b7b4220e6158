#pragma once
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumora::run_agent::status {

using Labels = std::vector<std::pair<std::string_view, std::string_view>>;

// The Prometheus text exposition format, version 0.0.4: each family's HELP and TYPE lines, then its samples.
class MetricsText {
public:
    static constexpr const char* CONTENT_TYPE = "text/plain; version=0.0.4; charset=utf-8";

    // "counter", "gauge" or "histogram".
    void family(std::string_view name, std::string_view help, std::string_view type);
    void sample(std::string_view name, const Labels& labels, double value);
    // A histogram's samples: `bucket_counts` per upper bound (not yet cumulative), then +Inf, _sum and _count.
    void histogram(std::string_view name, const Labels& labels, const std::vector<double>& bounds,
                   const std::vector<std::uint64_t>& bucket_counts, double sum);

    const std::string& text() const { return text_; }

private:
    std::string text_;
};

// A sample value: integers without a fraction, +Inf, -Inf and NaN as the format spells them.
std::string metric_value(double value);

}  // namespace lumora::run_agent::status
