#pragma once
#include <filesystem>
#include <string>
#include <vector>

namespace platform::process {

// The command that runs a script file through the system shell: "/bin/sh -c" with the path quoted as one
// word on POSIX, the command interpreter (%ComSpec%, else cmd.exe) with "/c" on Windows.
std::vector<std::string> shell_command(const std::filesystem::path& script);

}  // namespace platform::process
