#pragma once
#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include <spdlog/spdlog.h>

namespace platform::log {

// The named logger, created without outputs on first use (records then go nowhere until set-up adds
// sinks). Loggers live for the whole process.
std::shared_ptr<spdlog::logger> get_logger(const std::string& name);

// The process-wide root log: accepts every level and has no outputs of its own.
std::shared_ptr<spdlog::logger> root_logger();

// "{type}: {message}" of the failure, then one "Caused by {type}: {message}" line per nested cause; {type}
// is the class name without its namespaces.
std::string describe_exception(std::exception_ptr error);

// Logs `message` followed, on the next lines, by the description of the failure being handled.
void log_exception(spdlog::logger& logger, spdlog::level::level_enum level, std::string_view message,
                   std::exception_ptr error = std::current_exception());

}  // namespace platform::log
