#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "lumora/asset_manager/common/sha1_digest.hpp"

namespace lumora::asset_manager {

// One file being received. Its bytes go into a hidden temporary file beside the target (with a short
// name of its own, so any name the file system takes for the target can be downloaded) while they are
// counted and hashed; only a complete, verified file replaces the target, so a transfer that ends early
// or delivers other bytes never damages the file that was there before. The temporary file (created,
// with the target's missing parent folders, on the first write, and only where its name is free: a file or
// link found there fails the transfer and is left alone) is removed unless committed.
class DownloadedFile {
public:
    // `expected_size` and `expected_checksum` (SHA-1, when known) come from the file's index entry;
    // `source` names where the bytes come from in errors.
    DownloadedFile(std::filesystem::path target, std::int64_t expected_size,
                   std::optional<std::string> expected_checksum, std::string source);
    ~DownloadedFile();
    DownloadedFile(const DownloadedFile&) = delete;
    DownloadedFile& operator=(const DownloadedFile&) = delete;

    // AssetManagerException as soon as the bytes would run past the expected size: a body longer than
    // its index entry is refused rather than written to its end.
    void write(std::string_view chunk);

    // Moves the file into place, with the replaced file's permissions (on Windows its hidden and read-only
    // attributes), when its size and checksum are the expected ones. AssetManagerException naming the
    // source and both sizes and checksums otherwise; std::filesystem::filesystem_error when writing or
    // moving fails.
    void commit();

private:
    void open();
    void close();

    std::filesystem::path target_;
    std::int64_t expected_size_;
    std::optional<std::string> expected_checksum_;
    std::string source_;
    std::filesystem::path temporary_;
    int fd_ = -1;
    Sha1Digest digest_;
    std::int64_t size_ = 0;
    bool committed_ = false;
};

}  // namespace lumora::asset_manager
