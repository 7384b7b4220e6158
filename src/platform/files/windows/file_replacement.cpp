/*
 * Moves one file over another while keeping the hidden and read-only marks of the file being
 * replaced. The marks are first copied to the new file, then read-only is lifted from the old one,
 * then the move runs; a failed move puts the old file's attributes back.
 */
#include "platform/files/file_replacement.hpp"

#include <windows.h>

#include <system_error>

namespace platform::files {
namespace {

constexpr DWORD KEPT_ATTRIBUTES = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY;

[[noreturn]] void fail(const std::string& what, const std::filesystem::path& path) {
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), what + " " + path.string());
}

}  // namespace

void replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    const DWORD replaced = GetFileAttributesW(to.c_str());
    // A missing target, a folder or a reparse point has no marks to carry over, so the move is
    // tried directly.
    const bool regular_file = replaced != INVALID_FILE_ATTRIBUTES &&
                              !(replaced & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
    if (regular_file) {
        const DWORD fresh = GetFileAttributesW(from.c_str());
        if (fresh == INVALID_FILE_ATTRIBUTES) fail("cannot read the attributes of", from);
        // With a fresh file of 0x20 (archive) and a replaced one of 0x03 (read-only, hidden), this
        // sets 0x23.
        if (!SetFileAttributesW(from.c_str(), (fresh & ~KEPT_ATTRIBUTES) | (replaced & KEPT_ATTRIBUTES))) {
            fail("cannot set the attributes of", from);
        }
        // Windows refuses to replace a read-only file; it becomes read-only again through `from`.
        if ((replaced & FILE_ATTRIBUTE_READONLY) &&
            !SetFileAttributesW(to.c_str(), replaced & ~FILE_ATTRIBUTE_READONLY)) {
            fail("cannot make writable", to);
        }
    }
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        // Saved because restoring the attributes can overwrite the last error, which fail reads.
        const DWORD error = GetLastError();
        if (regular_file) SetFileAttributesW(to.c_str(), replaced);
        SetLastError(error);
        fail("cannot move " + from.string() + " over", to);
    }
}

}  // namespace platform::files
