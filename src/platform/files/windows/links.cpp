#include "platform/files/links.hpp"

#include <system_error>

#include "platform/files/windows/attribute_calls.hpp"

namespace platform::files {
namespace fs = std::filesystem;
namespace {

DWORD system_attributes(const wchar_t* path) { return GetFileAttributesW(path); }

// The directory listing carries a reparse point's tag: no handle is opened on the name.
DWORD system_reparse_tag(const wchar_t* path) {
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW(path, &found);
    if (search == INVALID_HANDLE_VALUE) return 0;
    FindClose(search);
    return found.dwReserved0;
}

bool names_nothing(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME:
        case ERROR_DIRECTORY: return true;
        default: return false;
    }
}

}  // namespace

windows::AttributeCalls& windows::attribute_calls() {
    static AttributeCalls calls{system_attributes, system_reparse_tag};
    return calls;
}

fs::file_status link_status(const fs::path& path) {
    const windows::AttributeCalls& calls = windows::attribute_calls();
    const DWORD attributes = calls.attributes(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        if (names_nothing(error)) return fs::file_status(fs::file_type::not_found);
        throw fs::filesystem_error("cannot read the attributes of", path,
                                   std::error_code(static_cast<int>(error), std::system_category()));
    }
    // Junctions and symbolic links stand for another name; other reparse points (deduplicated or cloud files)
    // hold their own data. A tag that cannot be read counts as a link: following one by mistake is the harm.
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        const DWORD tag = calls.reparse_tag(path.c_str());
        if (tag == 0 || IsReparseTagNameSurrogate(tag)) return fs::file_status(fs::file_type::symlink);
    }
    return fs::file_status(attributes & FILE_ATTRIBUTE_DIRECTORY ? fs::file_type::directory : fs::file_type::regular);
}

// Windows' directory listing knows the attributes, but MinGW's walk keeps only the name.
fs::file_status link_status(const fs::directory_entry& entry) { return link_status(entry.path()); }

}  // namespace platform::files
