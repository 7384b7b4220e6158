/*
 * Collects the messages of the "run_agent" logger through an extra sink, so that tests can check
 * what was logged and in which order.
 */
#include "log_lines.hpp"

#include <algorithm>

#include "platform/log/loggers.hpp"

namespace windows_tests {

class LogLines::Sink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    std::vector<std::string> copy() {
        // base_sink holds this same mutex while it calls sink_it_, so other threads may log during
        // the copy.
        std::lock_guard lock(mutex_);
        return messages_;
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        // The payload only views the logger's buffer, so the text is copied.
        messages_.emplace_back(msg.payload.data(), msg.payload.size());
    }
    void flush_() override {}

private:
    std::vector<std::string> messages_;
};

LogLines::LogLines() : sink_(std::make_shared<Sink>()) {
    auto logger = platform::log::get_logger("run_agent");
    logger->set_level(spdlog::level::trace);
    logger->sinks().push_back(sink_);
}

LogLines::~LogLines() {
    auto& sinks = platform::log::get_logger("run_agent")->sinks();
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
}

std::vector<std::string> LogLines::messages() const { return sink_->copy(); }

int LogLines::find(const std::string& prefix) const {
    const auto all = messages();
    for (std::size_t i = 0; i < all.size(); ++i)
        if (all[i].rfind(prefix, 0) == 0) return static_cast<int>(i);
    return -1;
}

}  // namespace windows_tests
