#pragma once
#include <chrono>
#include <mutex>
#include <string>
#include <string_view>

#include <spdlog/sinks/base_sink.h>

namespace platform::log {

// Base of our sinks: formats the whole record in the chosen layout (masking registered secrets) and hands it
// over in one piece, all under the sink's own lock, so records of different threads never interleave. A sink
// that keeps batches (see RecordBatch) collects a batch's records and hands them over together; flush()
// hands over what it kept.
class RecordSink : public spdlog::sinks::base_sink<std::mutex> {
public:
    RecordSink();

protected:
    // Writes whole records, one or more, and hands them to the system.
    virtual void write_records(std::string_view records) = 0;
    // Runs before each record is taken, under the lock.
    virtual void before_record() {}
    // For a file (a terminal or a pipe shows each record at once, as a reader expects of them).
    void keep_batches() { keeps_batches_ = true; }
    // Derived sinks call it last thing before they close: what is kept is lost otherwise.
    void write_kept();

private:
    void sink_it_(const spdlog::details::log_msg& msg) final;
    void flush_() final { write_kept(); }

    bool keeps_batches_ = false;
    std::string kept_;
    std::chrono::steady_clock::time_point kept_since_;
};

// Standard error; it keeps batches when it is a file.
class StderrSink final : public RecordSink {
public:
    StderrSink();
    ~StderrSink() override;

protected:
    void write_records(std::string_view records) override;
};

}  // namespace platform::log
