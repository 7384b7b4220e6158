#include <gtest/gtest.h>

#include <regex>

#include <nlohmann/json.hpp>

#include "platform/log/json_record_format.hpp"
#include "platform/log/loggers.hpp"
#include "platform/log/record_fields.hpp"
#include "platform/log/record_format.hpp"
#include "platform/log/secrets.hpp"
#include "support/common/log_capture.hpp"

namespace {

using nlohmann::json;
using platform::log::RecordLayout;

// Outputs take the layout when they are made: the capture is made inside the scope.
class JsonLayout : public testing::Test {
protected:
    JsonLayout() { platform::log::set_record_layout(RecordLayout::json); }
    ~JsonLayout() override { platform::log::set_record_layout(RecordLayout::text); }
};

TEST_F(JsonLayout, OneObjectPerLineWithTimeLevelLoggerMessageAndTheThreadsFields) {
    test_support::LogCapture capture({"json-test"});
    auto logger = platform::log::get_logger("json-test");
    platform::log::ScopedSecret secret("pass\"word");
    logger->warn("quote \" backslash \\ tab \t newline \n secret pass\"word");
    {
        const platform::log::ScopedRecordFields fields(
            "engine", {{"level", "warn"}, {"msg", "Disk low"}, {"Sub Component", "Storage"}, {"key", "pass\"word"}});
        logger->info("Storage: Disk low");
    }
    logger->error(std::string("invalid \xff UTF-8"));
    const auto records = capture.records();
    ASSERT_EQ(records.size(), 3u);
    const std::regex time(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}[+-]\d{2}:\d{2})");
    std::vector<json> parsed;
    for (const auto& record : records) {
        ASSERT_TRUE(record.ends_with("}\n")) << record;
        ASSERT_EQ(std::count(record.begin(), record.end(), '\n'), 1) << record;
        parsed.push_back(json::parse(record));
        EXPECT_TRUE(std::regex_match(parsed.back()["time"].get<std::string>(), time)) << record;
        EXPECT_EQ(parsed.back()["logger"], "json-test");
    }
    EXPECT_EQ(parsed[0]["level"], "WARNING");
    EXPECT_EQ(parsed[0]["message"], "quote \" backslash \\ tab \t newline \n secret ******");
    EXPECT_FALSE(parsed[0].contains("engine"));
    EXPECT_EQ(parsed[1]["level"], "INFO");
    EXPECT_EQ(parsed[1]["engine"],
              (json{{"level", "warn"}, {"msg", "Disk low"}, {"Sub Component", "Storage"}, {"key", "******"}}));
    EXPECT_EQ(parsed[2]["message"], "invalid \xef\xbf\xbd UTF-8");
    EXPECT_EQ(records[0].find("word"), std::string::npos);
}

TEST(JsonTime, LocalTimeWithMillisecondsAndTheOffset) {
    using namespace std::chrono;
    const auto time = system_clock::from_time_t(1700000000) + milliseconds(7);
    const std::string text = platform::log::rfc3339_local(time);
    std::tm local{};
    const std::time_t seconds = 1700000000;
    localtime_r(&seconds, &local);
    char expected[32];
    std::strftime(expected, sizeof expected, "%Y-%m-%dT%H:%M:%S.007", &local);
    char offset[8];
    std::strftime(offset, sizeof offset, "%z", &local);  // +hhmm
    EXPECT_EQ(text, std::string(expected) + std::string(offset, 3) + ":" + std::string(offset + 3, 2));
}

}  // namespace
