/*
 * Connects the agent's loggers to their outputs and sets their levels. Console and file logging
 * add sinks to the same group of loggers, while error logging has its own logger and file. Sinks
 * are only ever added, so calling a setup function twice would write each record twice.
 */
#include "lumora/run_agent/startup/logging_setup.hpp"

#include <algorithm>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "lumora/asset_manager/common/constants.hpp"
#include "lumora/run_agent/common/agent_logger.hpp"
#include "lumora/run_agent/common/constants.hpp"
#include "lumora/run_agent/common/exceptions.hpp"
#include "lumora/run_agent/startup/default_folders.hpp"
#include "platform/files/private_folders.hpp"
#include "platform/log/loggers.hpp"
#include "platform/log/record_sink.hpp"
#include "platform/system/environment.hpp"

namespace lumora::run_agent {
namespace fs = std::filesystem;

namespace {

constexpr const char* LOG_FORMAT_VARIABLE = "ZAT_LOG_FORMAT";

// The loggers whose records reach the agent's outputs: its own, the STOMP client's, and the asset
// client's and the root log, on which a sync names each file that failed and why.
std::vector<std::shared_ptr<spdlog::logger>> output_loggers() {
    return {platform::log::get_logger(AGENT_LOGGER), platform::log::get_logger(STOMP_LOGGER),
            platform::log::get_logger(std::string(asset_manager::SERVICE_NAME)), platform::log::root_logger()};
}

// spdlog does not lock a logger's sink list, so sinks must be added before other threads start
// logging.
void add_output(const std::shared_ptr<spdlog::sinks::sink>& sink) {
    for (const auto& logger : output_loggers()) logger->sinks().push_back(sink);
}

void set_thresholds(std::optional<LogLevelOptions> log_level) {
    const auto level = to_level(log_level.value_or(DEFAULT_LOG_LEVEL));
    for (const auto& logger : output_loggers()) logger->set_level(level);
    // Must follow the loop, which has just given this logger the common level.
    platform::log::get_logger(STOMP_LOGGER)->set_level(get_stomp_log_level(level));
}

std::shared_ptr<platform::log::MidnightRotatingFileSink> open_log_file(const fs::path& file,
                                                                       platform::log::Clock clock) {
    // The folder has to exist before the sink is given a file inside it.
    platform::files::create_private_folders(file.parent_path());
    return std::make_shared<platform::log::MidnightRotatingFileSink>(file, platform::log::max_rotated_log_count(),
                                                                     std::move(clock));
}

}  // namespace

// spdlog levels grow with severity, so the maximum sets a floor: debug becomes info, while warn
// stays warn.
spdlog::level::level_enum get_stomp_log_level(spdlog::level::level_enum level) {
    return std::max(level, spdlog::level::info);
}

// The command line wins over the environment variable, and an empty variable counts as unset. Any
// other text that names no layout throws UsageError.
platform::log::RecordLayout resolve_log_format(std::optional<platform::log::RecordLayout> given) {
    if (given) return *given;
    const auto text = platform::system::environment_variable(LOG_FORMAT_VARIABLE);
    if (!text || text->empty()) return platform::log::RecordLayout::text;
    const auto layout = platform::log::record_layout_from_text(*text);
    if (!layout) throw UsageError(fmt::format("{} must be text or json, not '{}'", LOG_FORMAT_VARIABLE, *text));
    return *layout;
}

void setup_console_logging(std::optional<LogLevelOptions> log_level, platform::log::RecordLayout layout) {
    platform::log::set_record_layout(layout);
    add_output(std::make_shared<platform::log::StderrSink>());
    set_thresholds(log_level);
}

// Sets the thresholds again, so the level passed here replaces the one from console setup for both
// outputs.
void setup_file_logging(std::optional<LogLevelOptions> log_level, const fs::path& log_file,
                        platform::log::Clock clock) {
    add_output(open_log_file(log_file, std::move(clock)));
    set_thresholds(log_level);
    // Written at info level, so a higher threshold leaves this line out.
    platform::log::get_logger(AGENT_LOGGER)->info("{}", VERSION_STR);
}

void setup_error_logging(platform::log::Clock clock) {
    auto sink = open_log_file(default_log_folder() / ERROR_LOG_FILE_NAME, std::move(clock));
    auto logger = platform::log::get_logger(ERROR_LOGGER);
    logger->sinks().push_back(sink);
    // Fixed at debug, independent of the log level chosen for the other loggers.
    logger->set_level(spdlog::level::debug);
    logger->info("{}", VERSION_STR);
}

}  // namespace lumora::run_agent
