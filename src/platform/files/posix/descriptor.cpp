/*
 * Puts the POSIX descriptor calls behind the shared names and hands their results and errno
 * straight back. The two functions that create files share one helper and differ in access and
 * mode.
 */
#include "platform/files/descriptor.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::files {

namespace {

// O_EXCL refuses any name that exists, a link included, and O_NOFOLLOW says so twice.
int create_new(const std::filesystem::path& path, int access, mode_t mode) {
    // The mode goes to open itself, so there is no moment at which the file exists with wider
    // permissions, as there would be with a later chmod.
    return ::open(path.c_str(), access | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
}

}  // namespace

int open_new_private_file(const std::filesystem::path& path, NewFileAccess access) {
    return create_new(path, access == NewFileAccess::read_write ? O_RDWR : O_WRONLY, S_IRUSR | S_IWUSR);
}

int open_new_file(const std::filesystem::path& path) {
    // These bits make 0666; a umask of 022, for example, leaves 0644.
    return create_new(path, O_WRONLY, S_IRUSR | S_IWUSR | S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH);
}

int open_for_reading(const std::filesystem::path& path) { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }

std::ptrdiff_t read_some(int fd, char* data, std::size_t size) { return ::read(fd, data, size); }

// May write less than `size` or stop with EINTR; write_all does the repeating.
std::ptrdiff_t write_some(int fd, const char* data, std::size_t size) { return ::write(fd, data, size); }

std::ptrdiff_t read_at(int fd, char* data, std::size_t size, std::uint64_t offset) {
    return ::pread(fd, data, size, static_cast<off_t>(offset));
}

std::ptrdiff_t write_at(int fd, const char* data, std::size_t size, std::uint64_t offset) {
    return ::pwrite(fd, data, size, static_cast<off_t>(offset));
}

int close_file(int fd) { return ::close(fd); }

}  // namespace platform::files
