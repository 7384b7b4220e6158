#include "platform/log/record_sink.hpp"

#include <cstdio>
#include <string>

#include "platform/log/record_format.hpp"
#include "platform/log/secrets.hpp"

namespace platform::log {

RecordSink::RecordSink() { set_formatter_(make_record_formatter()); }

void RecordSink::sink_it_(const spdlog::details::log_msg& msg) {
    spdlog::memory_buf_t formatted;
    formatter_->format(msg, formatted);
    write_record(redact(std::string(formatted.data(), formatted.size())));
}

void StderrSink::write_record(std::string_view record) {
    std::fwrite(record.data(), 1, record.size(), stderr);
    std::fflush(stderr);
}

}  // namespace platform::log
