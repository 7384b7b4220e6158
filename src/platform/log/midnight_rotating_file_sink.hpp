#pragma once
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/log/record_sink.hpp"

namespace platform::log {

using Clock = std::function<std::chrono::system_clock::time_point()>;

// The local midnight that follows `t`.
std::chrono::system_clock::time_point next_local_midnight(std::chrono::system_clock::time_point t);

// Appends records to one file and, at the first record at or after local midnight, renames it to
// "{name}.{YYYY-MM-DD}" (the day it covers), keeps at most `max_rotated` such files (0 keeps all) and
// starts the file afresh. It keeps batches (see RecordBatch). The clock is injectable so that tests cross
// midnight without waiting.
class MidnightRotatingFileSink final : public RecordSink {
public:
    MidnightRotatingFileSink(std::filesystem::path file, unsigned max_rotated,
                             Clock clock = std::chrono::system_clock::now);
    ~MidnightRotatingFileSink() override;

    const std::filesystem::path& file() const { return file_; }

protected:
    void before_record() override;
    void write_records(std::string_view records) override;

private:
    void open();
    void rotate();
    void delete_old_rotations() const;

    std::filesystem::path file_;
    unsigned max_rotated_;
    Clock clock_;
    std::FILE* stream_ = nullptr;
    std::chrono::system_clock::time_point rotation_time_;
};

// The ZAT_SERVER_MAX_ROTATED_LOG_COUNT setting (default 60); a value that is not a whole number throws.
unsigned max_rotated_log_count();

}  // namespace platform::log
