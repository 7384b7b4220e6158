#include "platform/files/descriptor.hpp"

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>

#include "platform/files/windows/private_security.hpp"

namespace platform::files {
namespace {

int errno_for(DWORD error) {
    switch (error) {
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS: return EEXIST;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND: return ENOENT;
        case ERROR_ACCESS_DENIED: return EACCES;
        default: return EIO;
    }
}

}  // namespace

// The C library's _wopen cannot give a new file an access list; the default one would be the folder's, which in
// the system's temporary folder lets others read it.
int open_new_private_file(const std::filesystem::path& path) {
    windows::PrivateSecurity security(windows::PrivateSecurity::Scope::object_only);
    const HANDLE file =
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, security.attributes(), CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        errno = errno_for(GetLastError());
        return -1;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_WRONLY | _O_BINARY);
    if (fd < 0) CloseHandle(file);
    return fd;
}

int open_for_reading(const std::filesystem::path& path) {
    return ::_wopen(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
}

// _read and _write take an unsigned count.
std::ptrdiff_t read_some(int fd, char* data, std::size_t size) {
    return ::_read(fd, data, static_cast<unsigned>(std::min<std::size_t>(size, 1U << 30)));
}

std::ptrdiff_t write_some(int fd, const char* data, std::size_t size) {
    return ::_write(fd, data, static_cast<unsigned>(std::min<std::size_t>(size, 1U << 30)));
}

int close_file(int fd) { return ::_close(fd); }

}  // namespace platform::files
