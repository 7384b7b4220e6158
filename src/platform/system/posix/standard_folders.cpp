/*
 * Puts folder paths together from environment variables and fixed names, without creating or
 * checking anything on disk. On macOS the user's folders hang off the home folder; elsewhere they
 * go through xdg_folder, which turns to the home folder only when its variable is of no use.
 */
#include "platform/system/standard_folders.hpp"

#include "platform/system/environment.hpp"

namespace platform::system {
namespace fs = std::filesystem;
namespace {

#ifndef __APPLE__
// An XDG base folder: the variable when it names an absolute folder, else the fallback under the home folder.
fs::path xdg_folder(std::string_view variable, const fs::path& fallback) {
    const fs::path value(environment_variable(variable).value_or(""));
    // An unset, empty or relative value takes the fallback: with XDG_CACHE_HOME=cache and
    // HOME=/home/u the result is /home/u/.cache.
    return value.is_absolute() ? value : home_folder() / fallback;
}
#endif

}  // namespace

// Without HOME the path is empty, and folders built on it come out relative.
fs::path home_folder() { return fs::path(environment_variable("HOME").value_or("")); }

fs::path user_log_folder(std::string_view app) {
#ifdef __APPLE__
    return home_folder() / "Library" / "Logs" / app;
#else
    return xdg_folder("XDG_CACHE_HOME", ".cache") / app / "log";
#endif
}

fs::path user_data_folder(std::string_view app) {
#ifdef __APPLE__
    return home_folder() / "Library" / "Application Support" / app;
#else
    return xdg_folder("XDG_DATA_HOME", ".local/share") / app;
#endif
}

fs::path machine_data_folder(std::string_view, std::string_view app) {
#ifdef __APPLE__
    return fs::path("/Library/Application Support") / app;
#else
    return fs::path("/usr/local/share") / app;
#endif
}

}  // namespace platform::system
