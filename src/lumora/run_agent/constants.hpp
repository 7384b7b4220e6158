#pragma once
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <spdlog/common.h>

namespace lumora::run_agent {

// "Lumora ZAT Run Agent 1.2.3+4": the version comes from the build (ZAT_VERSION in CMakeLists.txt).
extern const std::string VERSION_STR;

// "win32", "darwin" or "linux"; the build refuses any other platform.
#if defined(_WIN32)
inline constexpr std::string_view PLATFORM_NAME = "win32";
#elif defined(__APPLE__)
inline constexpr std::string_view PLATFORM_NAME = "darwin";
#elif defined(__linux__)
inline constexpr std::string_view PLATFORM_NAME = "linux";
#else
#error "Unsupported platform"
#endif

enum class ExitCode : int { SUCCESS = 0, FAILED = 1, ERROR = 2, CANCELLED = 3 };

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

// Platform folders, read from the environment (HOME or USERPROFILE, XDG_*, ProgramData) when called.
std::filesystem::path default_ini_path();
std::filesystem::path default_qte_path();
std::filesystem::path default_log_folder();
std::filesystem::path default_suite_root();

// Keyed by the engine's exit status (see platform::process::ExitStatus).
using ExitCodeTable = std::map<long long, std::string>;
// Engine exit statuses after which relaunching cannot help; they are reported to the server instead.
extern const ExitCodeTable FATAL_QTE_EXIT_CODES;

}  // namespace lumora::run_agent
