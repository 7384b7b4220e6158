/*
 * Receives one file into a temporary file beside its target and puts it in place once size and
 * checksum agree. The first write opens the temporary, or commit does when there were no bytes;
 * commit then closes, compares and replaces. A non-empty temporary_ means that this object created
 * the file, and fd_ >= 0 that it is still open; the destructor cleans up from these two and
 * committed_.
 */
#include "lumora/asset_manager/client/downloaded_file.hpp"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <random>
#include <system_error>
#include <utility>

#include "lumora/asset_manager/common/exceptions.hpp"
#include "platform/files/descriptor.hpp"
#include "platform/files/file_replacement.hpp"

namespace lumora::asset_manager {
namespace {

// ".zevdl-" and 16 hexadecimal digits: short whatever the target's name, and unlikely to meet another.
std::filesystem::path temporary_beside(const std::filesystem::path& target) {
    // One generator per thread, seeded on first use, so concurrent callers share no state and need
    // no lock.
    thread_local std::mt19937_64 generator{std::random_device{}()};
    // The name takes 7 + 16 + 5 = 28 characters and a terminator, which fits the 32 bytes.
    char name[32];
    std::snprintf(name, sizeof name, ".zevdl-%016" PRIx64 ".part", static_cast<std::uint64_t>(generator()));
    return target.parent_path() / name;
}

[[noreturn]] void write_failed(const std::filesystem::path& path, int error) {
    // An error of 0 would make an error_code that means success, so EIO takes its place.
    throw std::filesystem::filesystem_error("cannot write downloaded file", path,
                                            std::error_code(error ? error : EIO, std::generic_category()));
}

}  // namespace

DownloadedFile::DownloadedFile(std::filesystem::path target, std::int64_t expected_size,
                               std::optional<std::string> expected_checksum, std::string source)
    : target_(std::move(target)),
      expected_size_(expected_size),
      expected_checksum_(std::move(expected_checksum)),
      source_(std::move(source)) {}

DownloadedFile::~DownloadedFile() {
    if (temporary_.empty() || committed_) return;
    // Closed before removal because Windows commonly refuses to delete an open file. The
    // error_code overload of remove keeps the destructor from throwing.
    if (fd_ >= 0) platform::files::close_file(fd_);
    std::error_code ignored;
    std::filesystem::remove(temporary_, ignored);
}

void DownloadedFile::open() {
    const std::filesystem::path temporary = temporary_beside(target_);
    // Cleared so that an ENOENT left by an earlier call is not taken for this one's reason.
    errno = 0;
    int fd = platform::files::open_new_file(temporary);
    // Most files go into a folder that is there already; only a failed open looks for missing ones.
    if (fd < 0 && errno == ENOENT && !std::filesystem::is_directory(target_.parent_path())) {
        std::filesystem::create_directories(target_.parent_path());
        fd = platform::files::open_new_file(temporary);
    }
    if (fd < 0) write_failed(temporary, errno);
    // Set only after the open succeeded: the destructor removes whatever temporary_ names, and a
    // file found under that name belongs to someone else.
    temporary_ = temporary;
    fd_ = fd;
}

void DownloadedFile::close() {
    // fd_ is reset before closing, so when the close fails and throws, the destructor does not
    // close the same descriptor again.
    const int fd = std::exchange(fd_, -1);
    if (platform::files::close_file(fd) != 0) write_failed(temporary_, errno);
}

void DownloadedFile::write(std::string_view chunk) {
    if (temporary_.empty()) open();
    // Tested before anything is hashed or stored: with 90 of 100 bytes received, a chunk of 10
    // passes and a chunk of 11 throws.
    if (size_ + static_cast<std::int64_t>(chunk.size()) > expected_size_) {
        throw AssetManagerException("Downloaded " + source_ + " is longer than the " + std::to_string(expected_size_) +
                                    " bytes of its index entry");
    }
    digest_.update(chunk);
    size_ += static_cast<std::int64_t>(chunk.size());
    if (platform::files::write_all(fd_, chunk) != 0) write_failed(temporary_, errno);
}

void DownloadedFile::commit() {
    // An empty body brings no write, so the empty file is created here and then verified and moved
    // like any other.
    if (temporary_.empty()) open();
    // Closing first lets an error reported only at close stop the commit, and the file is no
    // longer open when it is moved.
    close();
    const std::string checksum = digest_.hex();
    // Without an expected checksum the size alone decides.
    if (size_ != expected_size_ || (expected_checksum_ && *expected_checksum_ != checksum)) {
        throw AssetManagerException("Downloaded " + source_ + " does not match its index entry: got " +
                                    std::to_string(size_) + " bytes with checksum " + checksum + ", expected " +
                                    std::to_string(expected_size_) + " bytes with checksum " +
                                    expected_checksum_.value_or("(none)"));
    }
    platform::files::replace_file(temporary_, target_);
    // Set after the replacement, so a failed one still leaves the temporary file to the
    // destructor.
    committed_ = true;
}

}  // namespace lumora::asset_manager
