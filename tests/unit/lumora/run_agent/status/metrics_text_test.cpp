// The Prometheus text that scrapers parse: escapes, number forms, and histograms whose buckets add up.
#include <gtest/gtest.h>

#include <limits>

#include "lumora/run_agent/status/agent_metrics.hpp"
#include "lumora/run_agent/status/histogram.hpp"
#include "lumora/run_agent/status/metrics_text.hpp"

namespace {

using namespace lumora::run_agent::status;

TEST(MetricsText, EscapesLabelValuesAndHelpTexts) {
    MetricsText text;
    // In a help text the backslash and the newline are escaped while quotes stay as they are; a
    // label value has its quotes escaped too, because quotes enclose it. An empty label value is
    // still written, as b="".
    text.family("m", "back\\slash\nand \"quotes\"", "gauge");
    text.sample("m", {{"path", "C:\\dir\n\"x\""}, {"b", ""}}, 1);
    EXPECT_EQ(text.text(),
              "# HELP m back\\\\slash\\nand \"quotes\"\n"
              "# TYPE m gauge\n"
              "m{path=\"C:\\\\dir\\n\\\"x\\\"\",b=\"\"} 1\n");
}

TEST(MetricsText, ValuesInTheFormsOfTheFormat) {
    const double inf = std::numeric_limits<double>::infinity();
    // Whole numbers carry no decimal point. 18446744073709551615 has no exact double and becomes 2
    // to the power of 64, printed with just enough digits to read back the same value. The
    // comparison is between texts, so the NaN row works although NaN is not equal to itself.
    for (const auto& [value, expected] : std::initializer_list<std::pair<double, const char*>>{
             {0, "0"},
             {3, "3"},
             {-2, "-2"},
             {0.25, "0.25"},
             {18446744073709551615.0, "1.8446744073709552e+19"},
             {inf, "+Inf"},
             {-inf, "-Inf"},
             {std::numeric_limits<double>::quiet_NaN(), "NaN"},
         }) {
        EXPECT_EQ(metric_value(value), expected) << value;
    }
}

TEST(DurationHistogram, BucketsAreCumulativeWithInfAsTheCount) {
    DurationHistogram histogram;
    // A bound belongs to its own bucket; beyond the last bound only +Inf counts it.
    for (const double seconds : {0.0, 0.01, 0.011, 1.0, 7200.0, -1.0}) histogram.observe(seconds);
    MetricsText text;
    text.histogram("d", {{"procedure", "x"}}, DurationHistogram::bounds(), histogram.bucket_counts(), histogram.sum());
    const std::string& out = text.text();
    // Each count includes the buckets before it: 0.011 raises 3 to 4 at 0.05, 1.0 makes it 5 at 1,
    // and 7200 lies beyond 3600 and is counted by +Inf alone. The sum is 0.01 + 0.011 + 1 + 7200 =
    // 7201.021, to which -1 adds nothing.
    for (const char* line : {
             "d_bucket{procedure=\"x\",le=\"0.01\"} 3\n",  // 0, 0.01 and the negative one taken as 0
             "d_bucket{procedure=\"x\",le=\"0.05\"} 4\n",
             "d_bucket{procedure=\"x\",le=\"1\"} 5\n",
             "d_bucket{procedure=\"x\",le=\"3600\"} 5\n",
             "d_bucket{procedure=\"x\",le=\"+Inf\"} 6\n",
             "d_sum{procedure=\"x\"} 7201.021\n",
             "d_count{procedure=\"x\"} 6\n",
         }) {
        EXPECT_NE(out.find(line), std::string::npos) << line << "in\n" << out;
    }
    // The loop above proves presence only; this line checks that +Inf comes after the last finite
    // bound.
    EXPECT_LT(out.find("le=\"3600\""), out.find("le=\"+Inf\""));
}

TEST(AgentMetrics, APeerNamingAnyProcedureAddsNoSeries) {
    AgentMetrics metrics;
    // Counts lines, comments included. The number can stay the same after the first requests only
    // if the series are already printed before anything is counted.
    const auto series = [&] {
        const std::string text = metrics.text();
        std::size_t lines = 0;
        for (const char c : text) lines += c == '\n';
        return lines;
    };
    const std::size_t before = series();
    metrics.count_request("execute_command", RequestOutcome::ok, std::chrono::milliseconds(20));
    // The quote and the brace in this name would end the label early if it were printed raw. This
    // name and the empty one are both counted as "unknown", hence the 2 below.
    metrics.count_request("rm -rf /\"}", RequestOutcome::error, std::chrono::seconds(1));
    metrics.count_request("", RequestOutcome::error, std::chrono::seconds(1));
    EXPECT_EQ(series(), before);
    const std::string text = metrics.text();
    EXPECT_NE(text.find("zat_run_agent_requests_total{procedure=\"execute_command\",outcome=\"ok\"} 1\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("zat_run_agent_requests_total{procedure=\"unknown\",outcome=\"error\"} 2\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("zat_run_agent_request_duration_seconds_count{procedure=\"unknown\"} 2\n"), std::string::npos);
    EXPECT_EQ(text.find("rm -rf"), std::string::npos);
}

}  // namespace
