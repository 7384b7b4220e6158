#include "lumora/asset_manager/common/checksum.hpp"

#include <openssl/evp.h>

#include <array>
#include <cerrno>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace lumora::asset_manager {
namespace {

constexpr std::size_t CHUNK_SIZE = 4096;
// The stream reads ahead in larger blocks than the digest consumes, which saves system calls on big files.
constexpr std::size_t READ_AHEAD = 64 * 1024;

[[noreturn]] void fail(const std::filesystem::path& path, const char* what, int error) {
    throw std::filesystem::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

struct DigestFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

}  // namespace

std::string calculate_checksum(const std::filesystem::path& path) {
    std::vector<char> read_ahead(READ_AHEAD);
    std::ifstream file;
    file.rdbuf()->pubsetbuf(read_ahead.data(), static_cast<std::streamsize>(read_ahead.size()));
    errno = 0;
    file.open(path, std::ios::binary);
    if (!file) fail(path, "cannot open file for checksum", errno ? errno : EIO);

    std::unique_ptr<EVP_MD_CTX, DigestFree> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha1(), nullptr) != 1) {
        throw std::runtime_error("cannot start a SHA-1 digest for " + path.string());
    }
    std::array<char, CHUNK_SIZE> chunk;
    while (file.read(chunk.data(), chunk.size()) || file.gcount() > 0) {
        EVP_DigestUpdate(context.get(), chunk.data(), static_cast<std::size_t>(file.gcount()));
    }
    if (file.bad()) fail(path, "cannot read file for checksum", errno ? errno : EIO);

    std::array<unsigned char, EVP_MAX_MD_SIZE> digest;
    unsigned int length = 0;
    EVP_DigestFinal_ex(context.get(), digest.data(), &length);
    static constexpr char HEX[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        text.push_back(HEX[digest[i] >> 4]);
        text.push_back(HEX[digest[i] & 0x0f]);
    }
    return text;
}

}  // namespace lumora::asset_manager
