#pragma once
#include <string_view>

// How the platform spells paths: the characters that separate components, those a single name may not
// hold, and whether letter case tells names apart.
namespace platform::files {

#ifdef _WIN32
inline constexpr std::string_view PATH_SEPARATORS = "/\\";
// The separators, the colon of drives and streams, and NUL.
inline constexpr std::string_view NOT_IN_NAME{"/\\:\0", 4};
inline constexpr bool PATHS_CASE_SENSITIVE = false;
#else
inline constexpr std::string_view PATH_SEPARATORS = "/";
inline constexpr std::string_view NOT_IN_NAME{"/\0", 2};
inline constexpr bool PATHS_CASE_SENSITIVE = true;
#endif

inline bool is_path_separator(char c) { return PATH_SEPARATORS.find(c) != std::string_view::npos; }

// What follows the last separator of `path` (all of it when it has none).
inline std::string_view last_path_component(std::string_view path) {
    const auto separator = path.find_last_of(PATH_SEPARATORS);
    return separator == std::string_view::npos ? path : path.substr(separator + 1);
}

}  // namespace platform::files
