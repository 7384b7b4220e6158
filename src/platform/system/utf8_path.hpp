#pragma once
#include <filesystem>
#include <string>
#include <string_view>

// Paths as UTF-8 text and back. The program's text is UTF-8 everywhere, while a path's narrow form on
// Windows is the ANSI code page; on POSIX the bytes pass unchanged.
namespace platform::system {

std::filesystem::path path_from_utf8(std::string_view text);
std::string path_to_utf8(const std::filesystem::path& path);

}  // namespace platform::system
