#pragma once
#include <filesystem>
#include <string_view>

// Where applications keep their files, as each platform's conventions place them. Read from the
// environment when called.
namespace platform::system {

// HOME; USERPROFILE on Windows.
std::filesystem::path home_folder();

// The user's log folder of application `app`: ~/Library/Logs/{app} on macOS, {LOCALAPPDATA}\{app}\Logs on
// Windows, elsewhere {cache}/{app}/log with {cache} from XDG_CACHE_HOME when that names an absolute folder,
// else ~/.cache.
std::filesystem::path user_log_folder(std::string_view app);

// The user's data folder of application `app`: ~/Library/Application Support/{app} on macOS,
// {LOCALAPPDATA}\{app} on Windows, elsewhere {data}/{app} with {data} from XDG_DATA_HOME when that names an
// absolute folder, else ~/.local/share.
std::filesystem::path user_data_folder(std::string_view app);

// The machine-wide data folder of application `app` by `author`: {ProgramData}\{author}\{app} on Windows
// (C:\ProgramData when the variable is missing), /Library/Application Support/{app} on macOS, elsewhere
// /usr/local/share/{app}.
std::filesystem::path machine_data_folder(std::string_view author, std::string_view app);

}  // namespace platform::system
