#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace lumora::asset_manager {

// SHA-1 of the file's bytes as 40 lowercase hexadecimal digits. std::filesystem::filesystem_error when
// the file cannot be opened or read. With the size the file was just seen to have, a read that falls short
// exactly there is taken as the end of the file, which saves the read that would only confirm it; a file of
// any other length is read to its end as without it.
std::string calculate_checksum(const std::filesystem::path& path,
                               std::optional<std::uintmax_t> known_size = std::nullopt);

// A file open for reading, so that its size and checksum take one look-up of its path.
class FileForChecksum {
public:
    // `path` is kept by reference, for errors. std::filesystem::filesystem_error naming the file when it cannot
    // be opened.
    explicit FileForChecksum(const std::filesystem::path& path);
    // Opens a name a folder walk saw as a plain file (platform::files::open_plain_for_reading); none when it
    // cannot be opened so.
    static std::optional<FileForChecksum> open_plain(const std::filesystem::path& path);
    ~FileForChecksum();
    FileForChecksum(FileForChecksum&& other) noexcept;
    FileForChecksum& operator=(FileForChecksum&&) = delete;
    FileForChecksum(const FileForChecksum&) = delete;
    FileForChecksum& operator=(const FileForChecksum&) = delete;

    // Its size when it is a regular file.
    std::optional<std::uintmax_t> regular_size() const;
    // Its checksum, as calculate_checksum's.
    std::string checksum(std::optional<std::uintmax_t> known_size) const;

private:
    FileForChecksum(const std::filesystem::path* path, int fd) : path_(path), fd_(fd) {}

    const std::filesystem::path* path_;
    int fd_ = -1;
};

}  // namespace lumora::asset_manager
