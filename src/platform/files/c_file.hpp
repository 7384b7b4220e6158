#pragma once
#include <cstdio>
#include <filesystem>

namespace platform::files {

// std::fopen for a path: Windows opens the file by its wide name, so that names outside the ANSI code page
// open too. nullptr, with errno set, when the file cannot be opened.
std::FILE* open_c_file(const std::filesystem::path& path, const char* mode);

}  // namespace platform::files
