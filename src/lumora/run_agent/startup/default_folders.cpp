/*
 * Works out the paths used when no setting names one, as fixed install locations or below the
 * platform's standard folders; nothing here creates or checks them.
 */
#include "lumora/run_agent/startup/default_folders.hpp"

#include "lumora/run_agent/common/constants.hpp"
#include "platform/system/standard_folders.hpp"

namespace lumora::run_agent {
namespace fs = std::filesystem;

fs::path default_ini_path() { return platform::system::home_folder() / ".lumoraZAT.ini"; }

fs::path default_qte_path() {
#if defined(_WIN32)
    return fs::path("C:\\Program Files\\Lumora\\Lumora.app\\qterun.exe");
#elif defined(__APPLE__)
    return fs::path("/Applications/Lumora.app/Contents/MacOS/qterun");
#else
    return fs::path("/usr/local/bin/qterun");
#endif
}

// On Windows the agent serves the whole machine (often as a service); elsewhere the user who starts it.
fs::path default_log_folder() {
    // Both branches are compiled on every platform, because `if constexpr` discards code only
    // inside templates. The machine and user folder functions must therefore exist everywhere.
    if constexpr (PLATFORM_NAME == "win32") return platform::system::machine_data_folder("Lumora", "Agent") / "logs";
    return platform::system::user_log_folder("agent");
}

fs::path default_suite_root() {
    if constexpr (PLATFORM_NAME == "win32") return platform::system::machine_data_folder("Lumora", "Agent") / "suites";
    return platform::system::user_data_folder("agent") / "suites";
}

}  // namespace lumora::run_agent
