/*
 * Opens a C stream through the wide-character call, which takes the mode wide too.
 */
#include "platform/files/c_file.hpp"

#include "platform/system/windows/text.hpp"

namespace platform::files {

std::FILE* open_c_file(const std::filesystem::path& path, const char* mode) {
    return _wfopen(path.c_str(), system::windows::widen(mode).c_str());
}

}  // namespace platform::files
