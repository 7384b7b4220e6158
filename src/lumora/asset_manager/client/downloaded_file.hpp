#pragma once
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "lumora/asset_manager/common/sha1_digest.hpp"

namespace lumora::asset_manager {

// One file being received. Its bytes go into a hidden temporary file beside the target while they are
// counted and hashed; only a complete, verified file replaces the target, so a transfer that ends early
// or delivers other bytes never damages the file that was there before. The temporary file (created,
// with the target's missing parent folders, on the first write) is removed unless committed.
class DownloadedFile {
public:
    explicit DownloadedFile(std::filesystem::path target);
    ~DownloadedFile();
    DownloadedFile(const DownloadedFile&) = delete;
    DownloadedFile& operator=(const DownloadedFile&) = delete;

    void write(std::string_view chunk);

    // Moves the file into place when its size is `expected_size` and, when one is given, its SHA-1 is
    // `expected_checksum`. AssetManagerException naming `source` and both sizes and checksums otherwise;
    // std::filesystem::filesystem_error when writing or moving fails.
    void commit(std::int64_t expected_size, const std::optional<std::string>& expected_checksum,
                const std::string& source);

private:
    void open();

    std::filesystem::path target_;
    std::filesystem::path temporary_;
    std::ofstream out_;
    Sha1Digest digest_;
    std::int64_t size_ = 0;
    bool committed_ = false;
};

}  // namespace lumora::asset_manager
