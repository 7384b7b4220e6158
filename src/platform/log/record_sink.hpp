#pragma once
#include <mutex>
#include <string_view>

#include <spdlog/sinks/base_sink.h>

namespace platform::log {

// Base of our sinks: formats the whole record, masks registered secrets and hands it over in one piece,
// all under the sink's own lock, so records of different threads never interleave.
class RecordSink : public spdlog::sinks::base_sink<std::mutex> {
public:
    RecordSink();

protected:
    virtual void write_record(std::string_view record) = 0;

private:
    void sink_it_(const spdlog::details::log_msg& msg) final;
    void flush_() override {}
};

class StderrSink final : public RecordSink {
protected:
    void write_record(std::string_view record) override;
};

}  // namespace platform::log
