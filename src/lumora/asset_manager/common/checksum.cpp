#include "lumora/asset_manager/common/checksum.hpp"

#include <array>
#include <cerrno>
#include <fstream>
#include <string_view>
#include <system_error>
#include <vector>

#include "lumora/asset_manager/common/sha1_digest.hpp"

namespace lumora::asset_manager {
namespace {

constexpr std::size_t CHUNK_SIZE = 4096;
// The stream reads ahead in larger blocks than the digest consumes, which saves system calls on big files.
constexpr std::size_t READ_AHEAD = 64 * 1024;

[[noreturn]] void fail(const std::filesystem::path& path, const char* what, int error) {
    throw std::filesystem::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

}  // namespace

std::string calculate_checksum(const std::filesystem::path& path) {
    std::vector<char> read_ahead(READ_AHEAD);
    std::ifstream file;
    file.rdbuf()->pubsetbuf(read_ahead.data(), static_cast<std::streamsize>(read_ahead.size()));
    errno = 0;
    file.open(path, std::ios::binary);
    if (!file) fail(path, "cannot open file for checksum", errno ? errno : EIO);

    Sha1Digest digest;
    std::array<char, CHUNK_SIZE> chunk;
    while (file.read(chunk.data(), chunk.size()) || file.gcount() > 0) {
        digest.update(std::string_view(chunk.data(), static_cast<std::size_t>(file.gcount())));
    }
    if (file.bad()) fail(path, "cannot read file for checksum", errno ? errno : EIO);
    return digest.hex();
}

}  // namespace lumora::asset_manager
