#include "lumora/asset_manager/client/downloaded_file.hpp"

#include <cinttypes>
#include <cstdio>
#include <random>
#include <system_error>

#include "lumora/asset_manager/common/exceptions.hpp"
#include "platform/files/file_replacement.hpp"

namespace lumora::asset_manager {
namespace {

// ".zevdl-" and 16 hexadecimal digits: short whatever the target's name, and unlikely to meet another.
std::filesystem::path temporary_beside(const std::filesystem::path& target) {
    thread_local std::mt19937_64 generator{std::random_device{}()};
    char name[32];
    std::snprintf(name, sizeof name, ".zevdl-%016" PRIx64 ".part", static_cast<std::uint64_t>(generator()));
    return target.parent_path() / name;
}

[[noreturn]] void write_failed(const std::filesystem::path& path) {
    throw std::filesystem::filesystem_error("cannot write downloaded file", path,
                                            std::make_error_code(std::errc::io_error));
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
    out_.close();
    std::error_code ignored;
    std::filesystem::remove(temporary_, ignored);
}

void DownloadedFile::open() {
    temporary_ = temporary_beside(target_);
    out_.open(temporary_, std::ios::binary | std::ios::trunc);
    // Most files go into a folder that is there already; only a failed open looks for missing ones.
    if (!out_ && !std::filesystem::is_directory(target_.parent_path())) {
        std::filesystem::create_directories(target_.parent_path());
        out_.clear();
        out_.open(temporary_, std::ios::binary | std::ios::trunc);
    }
    if (!out_) write_failed(temporary_);
}

void DownloadedFile::write(std::string_view chunk) {
    if (temporary_.empty()) open();
    if (size_ + static_cast<std::int64_t>(chunk.size()) > expected_size_) {
        throw AssetManagerException("Downloaded " + source_ + " is longer than the " + std::to_string(expected_size_) +
                                    " bytes of its index entry");
    }
    out_.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    if (!out_) write_failed(temporary_);
    digest_.update(chunk);
    size_ += static_cast<std::int64_t>(chunk.size());
}

void DownloadedFile::commit() {
    if (temporary_.empty()) open();
    out_.close();
    if (!out_) write_failed(temporary_);
    const std::string checksum = digest_.hex();
    if (size_ != expected_size_ || (expected_checksum_ && *expected_checksum_ != checksum)) {
        throw AssetManagerException("Downloaded " + source_ + " does not match its index entry: got " +
                                    std::to_string(size_) + " bytes with checksum " + checksum + ", expected " +
                                    std::to_string(expected_size_) + " bytes with checksum " +
                                    expected_checksum_.value_or("(none)"));
    }
    platform::files::replace_file(temporary_, target_);
    committed_ = true;
}

}  // namespace lumora::asset_manager
