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

// _read and _write take an unsigned count, ReadFile and WriteFile a DWORD: at most 1 GiB a call.
unsigned call_size(std::size_t size) { return static_cast<unsigned>(std::min<std::size_t>(size, 1U << 30)); }

// The descriptor's handle with the place of a positioned call: ReadFile and WriteFile take it in an OVERLAPPED
// even on a handle opened for plain calls.
struct Positioned {
    Positioned(int fd, std::uint64_t offset) : handle(reinterpret_cast<HANDLE>(_get_osfhandle(fd))) {
        place.Offset = static_cast<DWORD>(offset);
        place.OffsetHigh = static_cast<DWORD>(offset >> 32);
    }
    HANDLE handle;
    OVERLAPPED place{};
};

// A descriptor for a handle CreateFileW gave, or -1 with errno set.
int descriptor_of(HANDLE file, int flags) {
    if (file == INVALID_HANDLE_VALUE) {
        errno = errno_for(GetLastError());
        return -1;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), flags | _O_BINARY);
    if (fd < 0) CloseHandle(file);
    return fd;
}

// CREATE_NEW fails on any name that exists, a reparse point included, without following it.
int create_new(const std::filesystem::path& path, NewFileAccess access, SECURITY_ATTRIBUTES* security) {
    const bool reads = access == NewFileAccess::read_write;
    const HANDLE file = CreateFileW(path.c_str(), reads ? GENERIC_READ | GENERIC_WRITE : GENERIC_WRITE, 0, security,
                                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    return descriptor_of(file, reads ? _O_RDWR : _O_WRONLY);
}

std::ptrdiff_t positioned_count(BOOL done, DWORD count) {
    if (done) return static_cast<std::ptrdiff_t>(count);
    const DWORD error = GetLastError();
    if (error == ERROR_HANDLE_EOF) return 0;
    errno = errno_for(error);
    return -1;
}

}  // namespace

// The C library's _wopen cannot give a new file an access list; the default one would be the folder's, which in
// the system's temporary folder lets others read it.
int open_new_private_file(const std::filesystem::path& path, NewFileAccess access) {
    windows::PrivateSecurity security(windows::PrivateSecurity::Scope::object_only);
    return create_new(path, access, security.attributes());
}

int open_new_file(const std::filesystem::path& path) { return create_new(path, NewFileAccess::write, nullptr); }

int open_for_reading(const std::filesystem::path& path) {
    return ::_wopen(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
}

std::ptrdiff_t read_some(int fd, char* data, std::size_t size) { return ::_read(fd, data, call_size(size)); }

std::ptrdiff_t write_some(int fd, const char* data, std::size_t size) { return ::_write(fd, data, call_size(size)); }

std::ptrdiff_t read_at(int fd, char* data, std::size_t size, std::uint64_t offset) {
    Positioned at(fd, offset);
    DWORD count = 0;
    return positioned_count(ReadFile(at.handle, data, call_size(size), &count, &at.place), count);
}

std::ptrdiff_t write_at(int fd, const char* data, std::size_t size, std::uint64_t offset) {
    Positioned at(fd, offset);
    DWORD count = 0;
    return positioned_count(WriteFile(at.handle, data, call_size(size), &count, &at.place), count);
}

int close_file(int fd) { return ::_close(fd); }

}  // namespace platform::files
