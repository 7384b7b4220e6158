/*
 * Gets the logger by its name, SERVICE_NAME, on each call and keeps no pointer of its own.
 */
#include "lumora/asset_manager/common/service_logger.hpp"

#include <string>

#include "lumora/asset_manager/common/constants.hpp"
#include "platform/log/loggers.hpp"

namespace lumora::asset_manager {

std::shared_ptr<spdlog::logger> service_logger() { return platform::log::get_logger(std::string(SERVICE_NAME)); }

}  // namespace lumora::asset_manager
