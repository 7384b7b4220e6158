/*
 * Opens C streams on POSIX, passing the path's bytes on unchanged.
 */
#include "platform/files/c_file.hpp"

namespace platform::files {

std::FILE* open_c_file(const std::filesystem::path& path, const char* mode) { return std::fopen(path.c_str(), mode); }

}  // namespace platform::files
