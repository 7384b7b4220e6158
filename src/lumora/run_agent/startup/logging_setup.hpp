#pragma once
#include <filesystem>
#include <optional>

#include <spdlog/common.h>

#include "lumora/run_agent/common/options.hpp"
#include "platform/log/midnight_rotating_file_sink.hpp"
#include "platform/log/record_format.hpp"

namespace lumora::run_agent {

inline constexpr const char* ERROR_LOG_FILE_NAME = "run_agent_error_log.txt";

// The STOMP client's threshold: never below info.
spdlog::level::level_enum get_stomp_log_level(spdlog::level::level_enum level);

// The record layout: the command line's, else ZAT_LOG_FORMAT's, else text. Throws UsageError for a variable
// that names no layout.
platform::log::RecordLayout resolve_log_format(std::optional<platform::log::RecordLayout> given);

// Console output on standard error for the agent's and the STOMP client's loggers, and for the asset
// client's and the root log, whose thresholds follow the agent's. `layout` holds for every output made
// from then on.
void setup_console_logging(std::optional<LogLevelOptions> log_level,
                           platform::log::RecordLayout layout = platform::log::RecordLayout::text);

// Adds the environment's rotating log file to the same loggers and writes the version line.
void setup_file_logging(std::optional<LogLevelOptions> log_level, const std::filesystem::path& log_file,
                        platform::log::Clock clock = std::chrono::system_clock::now);

// The error log in the default log folder, whatever the log-folder option says; the caller writes its
// one record on the "error_logger" logger.
void setup_error_logging(platform::log::Clock clock = std::chrono::system_clock::now);

}  // namespace lumora::run_agent
