#pragma once
#include <memory>

#include <spdlog/common.h>
#include <spdlog/formatter.h>

namespace platform::log {

// "2024-03-05 14:07:09,123 INFO message" in local time; level names DEBUG, INFO, WARNING, ERROR, CRITICAL
// and NOTSET for the lowest level (spdlog's own names are lower case and not configurable at run time).
std::unique_ptr<spdlog::formatter> make_record_formatter();

const char* level_name(spdlog::level::level_enum level);

}  // namespace platform::log
