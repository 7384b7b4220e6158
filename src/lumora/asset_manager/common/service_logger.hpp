#pragma once
#include <memory>

namespace spdlog {
class logger;
}

namespace lumora::asset_manager {

// The one logger of the asset-manager client, named SERVICE_NAME.
std::shared_ptr<spdlog::logger> service_logger();

}  // namespace lumora::asset_manager
