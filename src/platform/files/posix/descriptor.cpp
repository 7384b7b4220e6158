#include "platform/files/descriptor.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::files {

int open_new_private_file(const std::filesystem::path& path, NewFileAccess access) {
    const int mode = access == NewFileAccess::read_write ? O_RDWR : O_WRONLY;
    return ::open(path.c_str(), mode | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
}

int open_for_reading(const std::filesystem::path& path) { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }

int open_plain_for_reading(const std::filesystem::path& path) {
    return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
}

std::int64_t regular_file_size(int fd) {
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return -1;
    return static_cast<std::int64_t>(status.st_size);
}

std::ptrdiff_t read_some(int fd, char* data, std::size_t size) { return ::read(fd, data, size); }

std::ptrdiff_t write_some(int fd, const char* data, std::size_t size) { return ::write(fd, data, size); }

std::ptrdiff_t read_at(int fd, char* data, std::size_t size, std::uint64_t offset) {
    return ::pread(fd, data, size, static_cast<off_t>(offset));
}

std::ptrdiff_t write_at(int fd, const char* data, std::size_t size, std::uint64_t offset) {
    return ::pwrite(fd, data, size, static_cast<off_t>(offset));
}

int close_file(int fd) { return ::close(fd); }

}  // namespace platform::files
