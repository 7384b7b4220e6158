#include "platform/files/descriptor.hpp"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <algorithm>

namespace platform::files {

int open_new_private_file(const std::filesystem::path& path) {
    return ::_wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
}

// _write takes an unsigned count.
std::ptrdiff_t write_some(int fd, const char* data, std::size_t size) {
    return ::_write(fd, data, static_cast<unsigned>(std::min<std::size_t>(size, 1U << 30)));
}

int close_file(int fd) { return ::_close(fd); }

}  // namespace platform::files
