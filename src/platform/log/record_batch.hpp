#pragma once
#include <chrono>
#include <cstddef>

namespace platform::log {

// The longest time a record of a batch waits to be written, and how much the kept records of one output
// may hold before they are written.
inline constexpr std::chrono::milliseconds BATCH_WRITE_DELAY{100};
inline constexpr std::size_t BATCH_WRITE_SIZE = 64 * 1024;

// A burst of records, such as the lines of one read of a child's output. The outputs that keep batches (see
// RecordSink) keep the records below warning that this thread logs while a batch is open, and write what
// they kept with one write when it grows to BATCH_WRITE_SIZE or its oldest record to BATCH_WRITE_DELAY, at a
// warning or an error, at a record from outside a batch (so the order of records stays), and at flush(). The
// one who opens batches flushes the logger once its last batch is BATCH_WRITE_DELAY old, so that nothing
// waits longer. A batch must not span a wait: it ends before the thread waits for more.
class RecordBatch {
public:
    RecordBatch();
    ~RecordBatch();
    RecordBatch(const RecordBatch&) = delete;
    RecordBatch& operator=(const RecordBatch&) = delete;

    static bool open_on_this_thread();
};

}  // namespace platform::log
