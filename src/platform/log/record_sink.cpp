/*
 * Formats records and either writes them at once or collects them for a joint write. Derived sinks
 * supply the writing, and may act before a record is taken; the kept text and its age belong to
 * the base.
 */
#include "platform/log/record_sink.hpp"

#include <sys/stat.h>

#include <cstdio>

#include "platform/log/record_batch.hpp"
#include "platform/log/record_format.hpp"

namespace platform::log {
namespace {

bool is_regular_file(std::FILE* stream) {
    struct stat status {};
    return fstat(fileno(stream), &status) == 0 && S_ISREG(status.st_mode);
}

}  // namespace

RecordSink::RecordSink() { set_formatter_(make_record_formatter()); }

void RecordSink::sink_it_(const spdlog::details::log_msg& msg) {
    before_record();
    spdlog::memory_buf_t formatted;
    formatter_->format(msg, formatted);
    const std::string_view record(formatted.data(), formatted.size());
    const bool keep = keeps_batches_ && msg.level < spdlog::level::warn && RecordBatch::open_on_this_thread();
    if (!keep && kept_.empty()) return write_records(record);
    const auto now = std::chrono::steady_clock::now();
    // The age counts from the oldest kept record, and is checked only when another record arrives.
    if (kept_.empty()) kept_since_ = now;
    // A record that may not wait joins the kept ones first: after three kept records, a warning
    // makes one write of four, in order.
    kept_.append(record);
    if (!keep || now - kept_since_ >= BATCH_WRITE_DELAY || kept_.size() >= BATCH_WRITE_SIZE) write_kept();
}

void RecordSink::write_kept() {
    if (kept_.empty()) return;
    write_records(kept_);
    kept_.clear();
}

StderrSink::StderrSink() {
    if (is_regular_file(stderr)) keep_batches();
}

StderrSink::~StderrSink() { write_kept(); }

void StderrSink::write_records(std::string_view records) {
    std::fwrite(records.data(), 1, records.size(), stderr);
    std::fflush(stderr);
}

}  // namespace platform::log
