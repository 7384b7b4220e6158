#pragma once
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <spdlog/sinks/base_sink.h>

namespace windows_tests {

// The messages of the "run_agent" logger, at every level, for as long as it lives.
class LogLines {
public:
    LogLines();
    ~LogLines();
    LogLines(const LogLines&) = delete;
    LogLines& operator=(const LogLines&) = delete;

    std::vector<std::string> messages() const;
    // The position of the first message that starts with `prefix`, or -1.
    int find(const std::string& prefix) const;

private:
    class Sink;
    std::shared_ptr<Sink> sink_;
};

}  // namespace windows_tests
