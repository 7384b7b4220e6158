#pragma once
#include <memory>
#include <string>

#include <spdlog/sinks/ringbuffer_sink.h>

namespace test_support {

// Collects the messages of the asset client's logger for as long as it lives.
class AssetLogCapture {
public:
    AssetLogCapture();
    ~AssetLogCapture();
    AssetLogCapture(const AssetLogCapture&) = delete;
    AssetLogCapture& operator=(const AssetLogCapture&) = delete;

    bool contains(const std::string& fragment) const;

private:
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

}  // namespace test_support
