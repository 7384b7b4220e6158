/*
 * Adds an in-memory sink to the shared "stomp" logger and lowers its level to trace, then undoes
 * both on destruction. The logger outlives the capture, so captures that overlap should end in
 * reverse order, or a wrong level is put back.
 */
#pragma once
#include <memory>
#include <sstream>
#include <string>

#include <spdlog/sinks/ostream_sink.h>

#include "platform/log/loggers.hpp"

namespace platform::stomp::testing {

// Everything the STOMP client logs, at every level, while the object lives (unmasked: what a careless
// sink would write).
class LogCapture {
public:
    LogCapture() : logger_(platform::log::get_logger("stomp")), previous_level_(logger_->level()) {
        sink_ = std::make_shared<spdlog::sinks::ostream_sink_mt>(stream_);
        logger_->sinks().push_back(sink_);
        logger_->set_level(spdlog::level::trace);
    }
    ~LogCapture() {
        // The sink writes into stream_ by reference, so it has to leave the logger before the
        // members are destroyed.
        auto& sinks = logger_->sinks();
        sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
        logger_->set_level(previous_level_);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::string text() {
        sink_->flush();
        return stream_.str();
    }

private:
    // Must stay ahead of previous_level_, whose initializer reads it.
    std::shared_ptr<spdlog::logger> logger_;
    spdlog::level::level_enum previous_level_;
    std::ostringstream stream_;
    std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
};

}  // namespace platform::stomp::testing
