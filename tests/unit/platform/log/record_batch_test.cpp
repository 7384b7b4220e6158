#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "platform/log/loggers.hpp"
#include "platform/log/midnight_rotating_file_sink.hpp"
#include "platform/log/record_batch.hpp"
#include "support/common/temp_dir.hpp"

namespace {

using test_support::read_file;

class Batches : public testing::Test {
protected:
    Batches() {
        logger_->sinks().push_back(sink_);
        logger_->set_level(spdlog::level::trace);
    }
    ~Batches() override { logger_->sinks().clear(); }

    // What the file holds now.
    std::size_t lines() const {
        const std::string text = read_file(dir_ / "batch.log");
        return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    }

    test_support::TempDir dir_;
    std::shared_ptr<spdlog::logger> logger_ = platform::log::get_logger("batch-test");
    std::shared_ptr<platform::log::MidnightRotatingFileSink> sink_ =
        std::make_shared<platform::log::MidnightRotatingFileSink>(dir_ / "batch.log", 0);
};

TEST_F(Batches, KeptRecordsAreWrittenAtAWarningAnotherThreadsRecordOrAFlushInOrder) {
    logger_->info("outside a batch");
    EXPECT_EQ(lines(), 1u);
    {
        const platform::log::RecordBatch batch;
        logger_->info("kept 1");
        logger_->debug("kept 2");
        EXPECT_EQ(lines(), 1u);
        logger_->warn("a warning");
        EXPECT_EQ(lines(), 4u);
        logger_->info("kept 3");
        EXPECT_EQ(lines(), 4u);
        std::thread([&] { logger_->info("another thread"); }).join();
        EXPECT_EQ(lines(), 6u);
        logger_->info("kept 4");
        EXPECT_EQ(lines(), 6u);
    }
    EXPECT_EQ(lines(), 6u);
    logger_->flush();
    EXPECT_EQ(lines(), 7u);
    const std::string text = read_file(dir_ / "batch.log");
    std::size_t at = 0;
    for (const char* record :
         {"outside a batch", "kept 1", "kept 2", "a warning", "kept 3", "another thread", "kept 4"}) {
        at = text.find(record, at);
        ASSERT_NE(at, std::string::npos) << record << " missing or out of order:\n" << text;
    }
}

TEST_F(Batches, AClosingFileWritesWhatItKept) {
    {
        const platform::log::RecordBatch batch;
        logger_->info("kept at the end");
    }
    logger_->sinks().clear();
    sink_.reset();
    EXPECT_EQ(lines(), 1u);
}

TEST_F(Batches, KeptRecordsAreWrittenOnceTheOldestIsTheLongestDelayOldOrTheyFillTheLargestWrite) {
    const platform::log::RecordBatch batch;
    logger_->info("first");
    std::this_thread::sleep_for(platform::log::BATCH_WRITE_DELAY + std::chrono::milliseconds(20));
    EXPECT_EQ(lines(), 0u);
    logger_->info("second");
    EXPECT_EQ(lines(), 2u);
    const std::string line(1000, 'x');
    std::size_t logged = 2;
    while (lines() == 2u && logged < 200) {
        logger_->info(line);
        ++logged;
    }
    EXPECT_EQ(lines(), logged);
    EXPECT_GE(read_file(dir_ / "batch.log").size(), platform::log::BATCH_WRITE_SIZE);
}

}  // namespace
