#include "lumora/asset_manager/common/checksum.hpp"

#include <cerrno>
#include <string_view>
#include <system_error>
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

class ReadFile {
public:
    explicit ReadFile(const std::filesystem::path& path) : fd_(platform::files::open_for_reading(path)) {
        if (fd_ < 0) fail(path, "cannot open file for checksum", errno ? errno : EIO);
    }
    ~ReadFile() { platform::files::close_file(fd_); }
    ReadFile(const ReadFile&) = delete;
    ReadFile& operator=(const ReadFile&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

}  // namespace

std::string calculate_checksum(const std::filesystem::path& path, std::optional<std::uintmax_t> known_size) {
    errno = 0;
    const ReadFile file(path);
    thread_local std::vector<char> chunk(READ_SIZE);
    Sha1Digest digest;
    std::uintmax_t total = 0;
    for (;;) {
        const std::ptrdiff_t count = platform::files::read_some(file.fd(), chunk.data(), chunk.size());
        if (count < 0) {
            if (errno == EINTR) continue;
            fail(path, "cannot read file for checksum", errno ? errno : EIO);
        }
        if (count == 0) break;
        digest.update(std::string_view(chunk.data(), static_cast<std::size_t>(count)));
        total += static_cast<std::uintmax_t>(count);
        if (static_cast<std::size_t>(count) < chunk.size() && known_size == total) break;
    }
    return digest.hex();
}

}  // namespace lumora::asset_manager
