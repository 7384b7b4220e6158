#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <stdexcept>
#include <thread>

#include <boost/throw_exception.hpp>

#include "platform/log/loggers.hpp"
#include "platform/log/secrets.hpp"
#include "support/common/log_capture.hpp"

namespace {

TEST(LogRecords, LayoutAndLevelNames) {
    test_support::LogCapture capture({"records-test"});
    auto logger = platform::log::get_logger("records-test");
    logger->set_level(spdlog::level::trace);
    logger->trace("t");
    logger->debug("d");
    logger->info("i");
    logger->warn("w");
    logger->error("e");
    logger->critical("c");
    const auto records = capture.records();
    ASSERT_EQ(records.size(), 6u);
    const std::regex layout(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2},\d{3} (\w+) (\w)\n)");
    const char* expected[] = {"NOTSET", "DEBUG", "INFO", "WARNING", "ERROR", "CRITICAL"};
    for (std::size_t i = 0; i < records.size(); ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(records[i], m, layout)) << records[i];
        EXPECT_EQ(m[1], expected[i]);
    }
}

TEST(LogRecords, RegisteredSecretsNeverReachAnOutput) {
    test_support::LogCapture capture({"secrets-test"});
    auto logger = platform::log::get_logger("secrets-test");
    {
        platform::log::ScopedSecret token("eyJhbGciOi.token.value");
        platform::log::ScopedSecret inner("token");  // contained in the longer one: the longer is masked whole
        logger->info("Authorization: Bearer eyJhbGciOi.token.value and again eyJhbGciOi.token.value");
    }
    logger->info("after: eyJhbGciOi.token.value");
    const auto records = capture.records();
    EXPECT_EQ(records[0].find("eyJhbGciOi"), std::string::npos) << records[0];
    EXPECT_NE(records[0].find("Bearer ******"), std::string::npos) << records[0];
    EXPECT_NE(records[1].find("eyJhbGciOi.token.value"), std::string::npos);  // no longer a secret
}

namespace deep::inside {
template <typename T>
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};
}  // namespace deep::inside

// The class's own name, as a reader knows it: no namespaces, template arguments or library wrappers.
TEST(LogRecords, ExceptionsAreDescribedByClassNameWithTheirCauses) {
    try {
        try {
            try {
                boost::throw_exception(std::out_of_range("innermost detail"));
            } catch (...) {
                std::throw_with_nested(std::filesystem::filesystem_error(
                    "cannot create", std::filesystem::path("/x"), std::make_error_code(std::errc::not_a_directory)));
            }
        } catch (...) {
            std::throw_with_nested(deep::inside::Failure<std::string>("outer failure"));
        }
    } catch (...) {
        const std::string text = platform::log::describe_exception(std::current_exception());
        EXPECT_EQ(text,
                  "Failure: outer failure\n"
                  "Caused by filesystem_error: filesystem error: cannot create: Not a directory [/x]\n"
                  "Caused by out_of_range: innermost detail");
    }
}

TEST(LogRecords, ConcurrentRecordsStayWhole) {
    test_support::LogCapture capture({"threads-test"});
    auto logger = platform::log::get_logger("threads-test");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 500; ++i) logger->info("thread {} record {} {}", t, i, std::string(100, 'x'));
        });
    for (auto& thread : threads) thread.join();
    const auto records = capture.records();
    ASSERT_EQ(records.size(), 2000u);
    for (const auto& record : records) ASSERT_EQ(std::count(record.begin(), record.end(), '\n'), 1) << record;
}

}  // namespace
