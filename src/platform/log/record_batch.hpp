#pragma once
#include <chrono>

#include <spdlog/logger.h>

namespace platform::log {

// The longest time a record of a batch waits to be written.
inline constexpr std::chrono::milliseconds BATCH_WRITE_DELAY{100};

// A burst of records, such as the lines of one read of a child's output. While a batch is open on a thread,
// the outputs that keep batches (see RecordSink) keep that thread's records below warning and write them
// together when the batch closes: with one write and one flush instead of one per record. A warning or an
// error writes what was kept at once, and so does a record kept for BATCH_WRITE_DELAY already; records of
// other threads are written at once, after what was kept, so the order of records stays. The batch must not
// span a wait: close it before the thread waits for more.
class RecordBatch {
public:
    explicit RecordBatch(spdlog::logger& logger);
    // Writes what `logger`'s outputs kept.
    ~RecordBatch();
    RecordBatch(const RecordBatch&) = delete;
    RecordBatch& operator=(const RecordBatch&) = delete;

    static bool open_on_this_thread();

private:
    spdlog::logger& logger_;
};

}  // namespace platform::log
