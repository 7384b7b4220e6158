#pragma once
#include <filesystem>

namespace lumora::run_agent {

// The built-in defaults of the settings that name files and folders. Platform folders are read from the
// environment (HOME or USERPROFILE, XDG_*, ProgramData) when called.
std::filesystem::path default_ini_path();
std::filesystem::path default_qte_path();
std::filesystem::path default_log_folder();
std::filesystem::path default_suite_root();

}  // namespace lumora::run_agent
