#include "platform/files/descriptor.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::files {

int open_new_private_file(const std::filesystem::path& path) {
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
}

int open_for_reading(const std::filesystem::path& path) { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }

std::ptrdiff_t read_some(int fd, char* data, std::size_t size) { return ::read(fd, data, size); }

std::ptrdiff_t write_some(int fd, const char* data, std::size_t size) { return ::write(fd, data, size); }

int close_file(int fd) { return ::close(fd); }

}  // namespace platform::files
