#pragma once
#include <string>
#include <vector>

#include "platform/system/environment.hpp"

// Text the Windows half hands to CreateProcess. Plain string logic, built and tested on every platform.
namespace platform::process::windows {

// One command line that the usual C runtime parsing (CommandLineToArgvW) splits back into `args`:
// arguments with blanks or quotes are quoted, and backslashes before a quote are doubled.
std::string build_command_line(const std::vector<std::string>& args);

// "NAME=value" entries sorted by name without regard to case, each ended by NUL, the block ended by one
// more NUL (UTF-8; the caller widens it).
std::string environment_block(const system::Environment& env);

}  // namespace platform::process::windows
