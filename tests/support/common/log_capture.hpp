#pragma once
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <spdlog/logger.h>

#include "platform/log/record_sink.hpp"

namespace test_support {

// Collects the formatted (and redacted) records of the loggers it is attached to, for as long as it lives.
class LogCapture {
public:
    explicit LogCapture(std::vector<std::string> logger_names);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> records() const;
    std::string text() const;  // every record, one after the other
    bool contains(const std::string& fragment) const;

private:
    class Sink;
    std::shared_ptr<Sink> sink_;
    std::vector<std::shared_ptr<spdlog::logger>> loggers_;
};

}  // namespace test_support
