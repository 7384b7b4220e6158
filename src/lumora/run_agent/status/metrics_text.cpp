/*
 * Builds Prometheus exposition text by appending to one string. A caller opens a metric with
 * family and then adds its samples; histogram expands into several samples, and each passes
 * through the same label and number formatting.
 */
#include "lumora/run_agent/status/metrics_text.hpp"

#include <cmath>
#include <cstdint>

#include <fmt/format.h>

namespace lumora::run_agent::status {

namespace {

// HELP texts escape the backslash and the line break; label values the double quote too.
std::string escaped(std::string_view text, bool quotes) {
    std::string out;
    for (const char c : text) {
        if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else if (c == '"' && quotes) out += "\\\"";
        else out += c;
    }
    return out;
}

std::string label_set(const Labels& labels) {
    if (labels.empty()) return {};
    std::string out = "{";
    for (const auto& [name, value] : labels) {
        // A size above 1 means that a pair already follows the "{", so a comma is due:
        // {a="x",b="y"}.
        out += (out.size() > 1 ? "," : "") + std::string(name) + "=\"" + escaped(value, true) + "\"";
    }
    return out + "}";
}

}  // namespace

std::string metric_value(double value) {
    // Prometheus spells these values its own way, while fmt would write "nan" and "inf".
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
    // Counters of whole things print as whole numbers up to 2^53, where doubles stop counting exactly.
    if (value == std::floor(value) && std::fabs(value) < 9007199254740992.0) {
        // The limit above also keeps the cast within the range of int64_t. 5.0 prints as "5"; 0.05
        // skips this branch and prints as "0.05".
        return fmt::format("{}", static_cast<std::int64_t>(value));
    }
    return fmt::format("{}", value);
}

void MetricsText::family(std::string_view name, std::string_view help, std::string_view type) {
    text_ += fmt::format("# HELP {} {}\n# TYPE {} {}\n", name, escaped(help, false), name, type);
}

void MetricsText::sample(std::string_view name, const Labels& labels, double value) {
    text_ += fmt::format("{}{} {}\n", name, label_set(labels), metric_value(value));
}

void MetricsText::histogram(std::string_view name, const Labels& labels, const std::vector<double>& bounds,
                            const std::vector<std::uint64_t>& bucket_counts, double sum) {
    const std::string bucket = std::string(name) + "_bucket";
    std::uint64_t cumulative = 0;
    // Runs one step past the bounds for the "+Inf" bucket.
    for (std::size_t i = 0; i <= bounds.size(); ++i) {
        // The input is per bucket but the format wants running totals: counts 2, 0, 1 with bounds
        // 0.1 and 0.5 are written as 2, 2, 3. A missing count adds zero.
        cumulative += i < bucket_counts.size() ? bucket_counts[i] : 0;
        const std::string bound = i < bounds.size() ? metric_value(bounds[i]) : "+Inf";
        Labels with_bound = labels;
        with_bound.emplace_back("le", bound);
        sample(bucket, with_bound, static_cast<double>(cumulative));
    }
    sample(std::string(name) + "_sum", labels, sum);
    // Uses the final running total, so it equals the "+Inf" bucket, as the format requires.
    sample(std::string(name) + "_count", labels, static_cast<double>(cumulative));
}

}  // namespace lumora::run_agent::status
