#include "lumora/asset_manager/common/checksum.hpp"

#include <cerrno>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "lumora/asset_manager/common/sha1_digest.hpp"
#include "platform/files/descriptor.hpp"

namespace lumora::asset_manager {
namespace {

// Large reads save system calls on big files; the buffer is the thread's own, so a small file costs no
// allocation for it.
constexpr std::size_t READ_SIZE = 64 * 1024;

[[noreturn]] void fail(const std::filesystem::path& path, const char* what, int error) {
    throw std::filesystem::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

}  // namespace

std::string calculate_checksum(const std::filesystem::path& path, std::optional<std::uintmax_t> known_size) {
    return FileForChecksum(path).checksum(known_size);
}

FileForChecksum::FileForChecksum(const std::filesystem::path& path) : path_(&path) {
    errno = 0;
    fd_ = platform::files::open_for_reading(path);
    if (fd_ < 0) fail(path, "cannot open file for checksum", errno ? errno : EIO);
}

std::optional<FileForChecksum> FileForChecksum::open_plain(const std::filesystem::path& path) {
    const int fd = platform::files::open_plain_for_reading(path);
    if (fd < 0) return std::nullopt;
    return FileForChecksum(&path, fd);
}

FileForChecksum::~FileForChecksum() {
    if (fd_ >= 0) platform::files::close_file(fd_);
}

FileForChecksum::FileForChecksum(FileForChecksum&& other) noexcept
    : path_(other.path_), fd_(std::exchange(other.fd_, -1)) {}

std::optional<std::uintmax_t> FileForChecksum::regular_size() const {
    const std::int64_t size = platform::files::regular_file_size(fd_);
    if (size < 0) return std::nullopt;
    return static_cast<std::uintmax_t>(size);
}

std::string FileForChecksum::checksum(std::optional<std::uintmax_t> known_size) const {
    thread_local std::vector<char> chunk(READ_SIZE);
    Sha1Digest digest;
    std::uintmax_t total = 0;
    for (;;) {
        errno = 0;
        const std::ptrdiff_t count = platform::files::read_some(fd_, chunk.data(), chunk.size());
        if (count < 0) {
            if (errno == EINTR) continue;
            fail(*path_, "cannot read file for checksum", errno ? errno : EIO);
        }
        if (count == 0) break;
        digest.update(std::string_view(chunk.data(), static_cast<std::size_t>(count)));
        total += static_cast<std::uintmax_t>(count);
        if (static_cast<std::size_t>(count) < chunk.size() && known_size == total) break;
    }
    return digest.hex();
}

}  // namespace lumora::asset_manager
