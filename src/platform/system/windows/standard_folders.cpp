/*
 * Puts folder paths together from environment variables and the caller's names, without touching
 * the disk. Text that may hold non-ASCII characters goes through path_from_utf8, because a path
 * built straight from it would be read in the ANSI code page.
 */
#include "platform/system/standard_folders.hpp"

#include "platform/system/environment.hpp"
#include "platform/system/utf8_path.hpp"

namespace platform::system {
namespace fs = std::filesystem;
namespace {

fs::path folder_from(std::string_view variable, std::string_view fallback = {}) {
    const auto value = environment_variable(variable);
    // A variable that is set but empty counts as missing, so an empty ProgramData still gives
    // C:\ProgramData.
    return path_from_utf8(value && !value->empty() ? *value : fallback);
}

}  // namespace

fs::path home_folder() { return folder_from("USERPROFILE"); }

// The logs lie inside the data folder, so removing that folder removes them too.
fs::path user_log_folder(std::string_view app) { return user_data_folder(app) / "Logs"; }

fs::path user_data_folder(std::string_view app) { return folder_from("LOCALAPPDATA") / path_from_utf8(app); }

fs::path machine_data_folder(std::string_view author, std::string_view app) {
    return folder_from("ProgramData", "C:\\ProgramData") / path_from_utf8(author) / path_from_utf8(app);
}

}  // namespace platform::system
