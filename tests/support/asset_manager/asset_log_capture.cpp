/*
 * Hooks a ring buffer into the asset client's shared logger and searches what it has kept. The
 * destructor removes just this sink, so other sinks stay.
 */
#include "support/asset_manager/asset_log_capture.hpp"

#include <algorithm>

#include "platform/log/loggers.hpp"

namespace test_support {
namespace {

std::shared_ptr<spdlog::logger> asset_logger() { return platform::log::get_logger("versioned-asset-manager"); }

}  // namespace

// Keeps the latest 1000 messages; older ones drop out and contains() no longer finds them.
AssetLogCapture::AssetLogCapture() : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(1000)) {
    // Formats the message text alone, without time or level.
    sink_->set_pattern("%v");
    asset_logger()->sinks().push_back(sink_);
}

AssetLogCapture::~AssetLogCapture() {
    auto& sinks = asset_logger()->sinks();
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
}

bool AssetLogCapture::contains(const std::string& fragment) const {
    const auto messages = sink_->last_formatted();
    return std::any_of(messages.begin(), messages.end(),
                       [&](const std::string& message) { return message.find(fragment) != std::string::npos; });
}

}  // namespace test_support
