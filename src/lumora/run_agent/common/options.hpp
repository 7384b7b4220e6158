#pragma once
#include <optional>
#include <string_view>

#include <spdlog/common.h>

namespace lumora::run_agent {

// The choices of the command line, which start-up, the engine's command line and the service share.
enum class GuiOptions { true_, false_ };
enum class LogLevelOptions { trace, debug, info, warning, error };
enum class ServiceOptions { install, start, stop, remove, restart };

// The text each member stands for on the command line and towards the engine ("True", "INFO", "STOP").
std::string_view to_text(GuiOptions value);
std::string_view to_text(LogLevelOptions value);
std::string_view to_text(ServiceOptions value);
// Case-insensitive; std::nullopt for any other text.
std::optional<GuiOptions> gui_option_from_text(std::string_view text);
std::optional<LogLevelOptions> log_level_from_text(std::string_view text);
std::optional<ServiceOptions> service_option_from_text(std::string_view text);

spdlog::level::level_enum to_level(LogLevelOptions value);

inline constexpr GuiOptions DEFAULT_GUI_OPTIONS = GuiOptions::false_;
inline constexpr LogLevelOptions DEFAULT_LOG_LEVEL = LogLevelOptions::info;
inline constexpr std::string_view DEFAULT_SERVICE_NAME = "ZAT Run Agent";
inline constexpr std::string_view DEFAULT_SERVICE_DESC = "Lumora ZAT Run Agent";

}  // namespace lumora::run_agent
