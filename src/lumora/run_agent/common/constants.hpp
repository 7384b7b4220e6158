#pragma once
#include <string>
#include <string_view>

namespace lumora::run_agent {

// "1.2.3+4": the version of the build (ZAT_VERSION in CMakeLists.txt).
extern const std::string VERSION;
// "Lumora ZAT Run Agent 1.2.3+4".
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

}  // namespace lumora::run_agent
