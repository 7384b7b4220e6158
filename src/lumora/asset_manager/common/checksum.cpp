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

// Closes the descriptor it was given, on every way out.
class ClosedAtEnd {
public:
    explicit ClosedAtEnd(int fd) : fd_(fd) {}
    ~ClosedAtEnd() { platform::files::close_file(fd_); }
    ClosedAtEnd(const ClosedAtEnd&) = delete;
    ClosedAtEnd& operator=(const ClosedAtEnd&) = delete;

private:
    int fd_;
};

// The digest of what `fd` (-1 when it could not be opened, errno telling why) reads to its end; `path_of()` names
// the file in an error, built only then.
template <class PathOf>
std::string checksum_of_descriptor(int fd, const PathOf& path_of, std::optional<std::uintmax_t> known_size) {
    if (fd < 0) fail(path_of(), "cannot open file for checksum", errno ? errno : EIO);
    const ClosedAtEnd closing(fd);
    thread_local std::vector<char> chunk(READ_SIZE);
    Sha1Digest digest;
    std::uintmax_t total = 0;
    for (;;) {
        const std::ptrdiff_t count = platform::files::read_some(fd, chunk.data(), chunk.size());
        if (count < 0) {
            if (errno == EINTR) continue;
            fail(path_of(), "cannot read file for checksum", errno ? errno : EIO);
        }
        if (count == 0) break;
        digest.update(std::string_view(chunk.data(), static_cast<std::size_t>(count)));
        total += static_cast<std::uintmax_t>(count);
        if (static_cast<std::size_t>(count) < chunk.size() && known_size == total) break;
    }
    return digest.hex();
}

}  // namespace

std::string calculate_checksum(const std::filesystem::path& path, std::optional<std::uintmax_t> known_size) {
    errno = 0;
    return checksum_of_descriptor(
        platform::files::open_for_reading(path), [&] { return path; }, known_size);
}

std::string calculate_checksum(const platform::files::OpenFolder& folder, const platform::files::EntryName& name,
                               std::optional<std::uintmax_t> known_size) {
    errno = 0;
    return checksum_of_descriptor(
        folder.open_for_reading(name), [&] { return folder.path() / name; }, known_size);
}

}  // namespace lumora::asset_manager
