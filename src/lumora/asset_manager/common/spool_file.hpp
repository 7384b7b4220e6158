#pragma once
#include <cstdint>
#include <filesystem>
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

namespace lumora::asset_manager {

// A file of a new, unlikely name in a folder (".zevspool-" and 16 hexadecimal digits, then `suffix`) that this
// object makes itself: a name that exists, a link included, is refused, never opened or followed. Private to the
// agent, read and written by position through one descriptor, and removed with this object.
class TemporarySpoolFile {
public:
    // std::filesystem::filesystem_error naming the file when it cannot be made.
    TemporarySpoolFile(const std::filesystem::path& folder, const std::string& suffix);
    ~TemporarySpoolFile();
    TemporarySpoolFile(const TemporarySpoolFile&) = delete;
    TemporarySpoolFile& operator=(const TemporarySpoolFile&) = delete;
    const std::filesystem::path& path() const { return path_; }

    // Writes all of `bytes` at `offset`; std::filesystem::filesystem_error naming the file when it cannot.
    void write_at(std::string_view bytes, std::uint64_t offset) const;
    // Reads up to `size` bytes at `offset`, fewer only where the file ends; std::filesystem::filesystem_error
    // naming the file when it cannot.
    std::size_t read_at(char* data, std::size_t size, std::uint64_t offset) const;

private:
    std::filesystem::path path_;
    int fd_;
};

// A spool file read from its start as a stream, a large piece at a time.
class SpoolFileInput : public std::streambuf {
public:
    explicit SpoolFileInput(const TemporarySpoolFile& file);

private:
    int_type underflow() override;

    const TemporarySpoolFile& file_;
    std::vector<char> buffer_;
    std::uint64_t offset_ = 0;
};

}  // namespace lumora::asset_manager
