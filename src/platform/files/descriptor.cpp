/*
 * Turns single write calls, which may accept fewer bytes than they are given, into writes of the
 * whole data. Both functions share one loop and differ in how each piece is placed. Empty data
 * succeeds without a call.
 */
#include "platform/files/descriptor.hpp"

#include <cerrno>

namespace platform::files {
namespace {

// Calls `write_from(rest, written)` until nothing of `data` is left, where `written` counts the bytes before `rest`.
template <typename WriteFrom>
int write_in_calls(std::string_view data, WriteFrom write_from) {
    std::uint64_t written = 0;
    while (!data.empty()) {
        const std::ptrdiff_t count = write_from(data, written);
        // An interrupted call wrote nothing, so the same piece is tried again.
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) {
            // A count of zero brings no errno of its own, and trying again might never end.
            if (count == 0) errno = EIO;
            return -1;
        }
        data.remove_prefix(static_cast<std::size_t>(count));
        written += static_cast<std::uint64_t>(count);
    }
    return 0;
}

}  // namespace

int write_all(int fd, std::string_view data) {
    return write_in_calls(
        data, [fd](std::string_view rest, std::uint64_t) { return write_some(fd, rest.data(), rest.size()); });
}

int write_all_at(int fd, std::string_view data, std::uint64_t offset) {
    return write_in_calls(data, [fd, offset](std::string_view rest, std::uint64_t written) {
        // With an offset of 100 and 30 bytes already written, the next piece goes to 130.
        return write_at(fd, rest.data(), rest.size(), offset + written);
    });
}

}  // namespace platform::files
