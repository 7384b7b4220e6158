/*
 * Makes a temporary file under a random name, reads and writes it at given offsets, and offers it
 * as an input stream. Positions come from the callers, so a `SpoolFileInput` with its own offset
 * is not disturbed by other reads of the file. Failures leave as filesystem errors that carry the
 * path.
 */
#include "lumora/asset_manager/common/spool_file.hpp"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <random>
#include <system_error>

#include "platform/files/descriptor.hpp"

namespace lumora::asset_manager {
namespace {

// Large pieces save system calls when a whole spool file is read.
constexpr std::size_t SPOOL_INPUT_SIZE = 64 * 1024;

[[noreturn]] void spool_failed(const char* what, const std::filesystem::path& path, int error) {
    // Code 0 would read as success in the exception, so EIO stands in when no error was set.
    throw std::filesystem::filesystem_error(what, path, std::error_code(error ? error : EIO, std::generic_category()));
}

std::filesystem::path spool_file_name(const std::filesystem::path& folder, const std::string& suffix) {
    // One generator per thread needs no lock.
    thread_local std::mt19937_64 generator{std::random_device{}()};
    // The name takes 27 bytes: 10 for the prefix, 16 digits and the terminating zero.
    char name[40];
    std::snprintf(name, sizeof name, ".zevspool-%016" PRIx64, static_cast<std::uint64_t>(generator()));
    return folder / (name + suffix);
}

}  // namespace

TemporarySpoolFile::TemporarySpoolFile(const std::filesystem::path& folder, const std::string& suffix)
    : path_(spool_file_name(folder, suffix)),
      fd_(platform::files::open_new_private_file(path_, platform::files::NewFileAccess::read_write)) {
    // Throwing here skips the destructor, so a file that already had this name is not removed.
    if (fd_ < 0) spool_failed("cannot create a spool file", path_, errno);
}

// Closed first: Windows removes no file that is open.
TemporarySpoolFile::~TemporarySpoolFile() {
    platform::files::close_file(fd_);
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
}

void TemporarySpoolFile::write_at(std::string_view bytes, std::uint64_t offset) const {
    if (platform::files::write_all_at(fd_, bytes, offset) != 0)
        spool_failed("cannot write the spool file", path_, errno);
}

std::size_t TemporarySpoolFile::read_at(char* data, std::size_t size, std::uint64_t offset) const {
    std::size_t total = 0;
    while (total < size) {
        const std::ptrdiff_t count = platform::files::read_at(fd_, data + total, size - total, offset + total);
        // A signal interrupted the read before it gave any data; the same piece is asked for
        // again.
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) spool_failed("cannot read the spool file", path_, errno);
        if (count == 0) break;
        total += static_cast<std::size_t>(count);
    }
    return total;
}

// Only a reference is kept, so the spool file must outlive this stream.
SpoolFileInput::SpoolFileInput(const TemporarySpoolFile& file) : file_(file), buffer_(SPOOL_INPUT_SIZE) {}

SpoolFileInput::int_type SpoolFileInput::underflow() {
    const std::size_t count = file_.read_at(buffer_.data(), buffer_.size(), offset_);
    offset_ += count;
    setg(buffer_.data(), buffer_.data(), buffer_.data() + count);
    // `to_int_type` keeps a data byte of 0xFF distinct from the end-of-file value.
    return count == 0 ? traits_type::eof() : traits_type::to_int_type(buffer_[0]);
}

}  // namespace lumora::asset_manager
