#include "platform/log/midnight_rotating_file_sink.hpp"

#include <gtest/gtest.h>

#include <ctime>

#include <spdlog/logger.h>

#include "support/common/scoped_env.hpp"
#include "support/common/temp_dir.hpp"

namespace {
namespace fs = std::filesystem;
using std::chrono::system_clock;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

// Local time is fixed for these tests so that dates and midnights are predictable.
class MidnightRotation : public testing::Test {
protected:
    void SetUp() override { ::tzset(); }
    void TearDown() override { ::tzset(); }

    static system_clock::time_point at(int year, int month, int day, int hour, int minute = 0) {
        std::tm tm{};
        tm.tm_year = year - 1900;
        tm.tm_mon = month - 1;
        tm.tm_mday = day;
        tm.tm_hour = hour;
        tm.tm_min = minute;
        tm.tm_isdst = -1;
        return system_clock::from_time_t(std::mktime(&tm));
    }

    void log(const std::string& text) { logger_->info("{}", text); }

    std::shared_ptr<platform::log::MidnightRotatingFileSink> open(unsigned keep) {
        sink_ = std::make_shared<platform::log::MidnightRotatingFileSink>(file_, keep, [this] { return now_; });
        logger_ = std::make_shared<spdlog::logger>("rotation-test", sink_);
        return sink_;
    }

    test_support::ScopedEnv tz_{"TZ", "UTC"};
    TempDir dir_;
    fs::path file_ = dir_ / "env.txt";
    system_clock::time_point now_ = at(2024, 3, 5, 14);
    std::shared_ptr<platform::log::MidnightRotatingFileSink> sink_;
    std::shared_ptr<spdlog::logger> logger_;
};

TEST_F(MidnightRotation, RenamesToTheDayItCoversAtTheFirstRecordAfterMidnight) {
    open(60);
    log("day one");
    now_ = at(2024, 3, 5, 23, 59);
    log("still day one");
    now_ = at(2024, 3, 7, 0, 30);  // a whole day without records in between
    log("day three");
    ASSERT_TRUE(fs::exists(dir_ / "env.txt.2024-03-05"));
    const std::string rotated = read_file(dir_ / "env.txt.2024-03-05");
    EXPECT_NE(rotated.find("day one"), std::string::npos);
    EXPECT_NE(rotated.find("still day one"), std::string::npos);
    const std::string current = read_file(file_);
    EXPECT_EQ(current.find("day one"), std::string::npos);
    EXPECT_NE(current.find("day three"), std::string::npos);
    now_ = at(2024, 3, 8, 0, 0);  // exactly midnight rotates
    log("day four");
    EXPECT_TRUE(fs::exists(dir_ / "env.txt.2024-03-07"));
}

TEST_F(MidnightRotation, AFileFromAnEarlierDayIsRotatedByTheFirstRecordOfTheNewRun) {
    write_file(file_, "yesterday's record\n");
    fs::last_write_time(file_, fs::file_time_type::clock::from_sys(at(2024, 3, 4, 10)));
    open(60);
    log("today");
    EXPECT_EQ(read_file(dir_ / "env.txt.2024-03-04"), "yesterday's record\n");
    EXPECT_NE(read_file(file_).find("today"), std::string::npos);
}

TEST_F(MidnightRotation, KeepsTheNewestRotatedFilesByTheDateInTheirNames) {
    for (const char* day : {"2024-02-28", "2024-02-29", "2024-03-01", "2024-03-02", "2024-03-03"})
        write_file(dir_ / ("env.txt." + std::string(day)), day);
    write_file(dir_ / "env.txt.notes", "not a rotation");
    write_file(dir_ / "other.txt.2020-01-01", "another log");
    write_file(file_, "old\n");
    fs::last_write_time(file_, fs::file_time_type::clock::from_sys(at(2024, 3, 4, 10)));
    open(2);
    log("new day");
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir_.path())) left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"env.txt", "env.txt.2024-03-03", "env.txt.2024-03-04", "env.txt.notes",
                                              "other.txt.2020-01-01"}));
}

TEST_F(MidnightRotation, ZeroKeepsEveryRotatedFileAndAnExistingDatedNameIsAppendedTo) {
    write_file(dir_ / "env.txt.2024-03-05", "earlier run\n");
    write_file(dir_ / "env.txt.2001-01-01", "very old\n");
    open(0);
    log("first");
    now_ = at(2024, 3, 6, 1);
    log("second");
    EXPECT_TRUE(fs::exists(dir_ / "env.txt.2001-01-01"));
    const std::string rotated = read_file(dir_ / "env.txt.2024-03-05");
    EXPECT_EQ(rotated.rfind("earlier run\n", 0), 0u);
    EXPECT_NE(rotated.find("first"), std::string::npos);
}

TEST(MaxRotatedLogCount, ReadsAWholeNumberAndRefusesAnythingElse) {
    {
        test_support::ScopedEnv unset("ZAT_SERVER_MAX_ROTATED_LOG_COUNT", std::nullopt);
        EXPECT_EQ(platform::log::max_rotated_log_count(), 60u);
    }
    {
        test_support::ScopedEnv seven("ZAT_SERVER_MAX_ROTATED_LOG_COUNT", "7");
        EXPECT_EQ(platform::log::max_rotated_log_count(), 7u);
    }
    for (const char* bad : {"", "seven", "7x", "-1", "1.5"}) {
        test_support::ScopedEnv value("ZAT_SERVER_MAX_ROTATED_LOG_COUNT", std::string(bad));
        EXPECT_THROW(platform::log::max_rotated_log_count(), std::invalid_argument) << bad;
    }
}

}  // namespace
