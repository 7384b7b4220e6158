/*
 * Hides a file or folder by adding the hidden bit to the attributes it already has.
 */
#include "platform/files/hidden_files.hpp"

#include <windows.h>

#include <system_error>

namespace platform::files {
namespace {

[[noreturn]] void fail(const char* what, const std::filesystem::path& path) {
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category(),
                            std::string(what) + " " + path.string());
}

}  // namespace

void hide_file_or_dir(const std::filesystem::path& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) fail("cannot read the attributes of", path);
    // SetFileAttributesW replaces the whole set, so the bits just read are written back too; a
    // read-only file stays read-only.
    if (!SetFileAttributesW(path.c_str(), attributes | FILE_ATTRIBUTE_HIDDEN)) fail("cannot hide", path);
}

}  // namespace platform::files
