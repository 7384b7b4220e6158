#include "support/common/log_capture.hpp"

#include <algorithm>

#include "platform/log/loggers.hpp"

namespace test_support {

class LogCapture::Sink final : public platform::log::RecordSink {
public:
    std::vector<std::string> records() const {
        std::lock_guard lock(records_mutex_);
        return records_;
    }

protected:
    void write_records(std::string_view record) override {
        std::lock_guard lock(records_mutex_);
        records_.emplace_back(record);
    }

private:
    mutable std::mutex records_mutex_;
    std::vector<std::string> records_;
};

LogCapture::LogCapture(std::vector<std::string> logger_names) : sink_(std::make_shared<Sink>()) {
    for (const auto& name : logger_names) {
        auto logger = platform::log::get_logger(name);
        logger->sinks().push_back(sink_);
        loggers_.push_back(std::move(logger));
    }
}

LogCapture::~LogCapture() {
    for (auto& logger : loggers_) {
        auto& sinks = logger->sinks();
        sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
    }
}

std::vector<std::string> LogCapture::records() const { return sink_->records(); }

std::string LogCapture::text() const {
    std::string all;
    for (const auto& record : records()) all += record;
    return all;
}

bool LogCapture::contains(const std::string& fragment) const { return text().find(fragment) != std::string::npos; }

}  // namespace test_support
