#include "lumora/asset_manager/client/downloaded_file.hpp"

#include <random>
#include <system_error>

#include "lumora/asset_manager/common/exceptions.hpp"

namespace lumora::asset_manager {
namespace {

std::filesystem::path temporary_beside(const std::filesystem::path& target) {
    thread_local std::mt19937_64 generator{std::random_device{}()};
    std::filesystem::path name = ".";
    name += target.filename();
    name += "." + std::to_string(generator()) + ".part";
    return target.parent_path() / name;
}

[[noreturn]] void write_failed(const std::filesystem::path& path) {
    throw std::filesystem::filesystem_error("cannot write downloaded file", path,
                                            std::make_error_code(std::errc::io_error));
}

}  // namespace

DownloadedFile::DownloadedFile(std::filesystem::path target) : target_(std::move(target)) {}

DownloadedFile::~DownloadedFile() {
    if (temporary_.empty() || committed_) return;
    out_.close();
    std::error_code ignored;
    std::filesystem::remove(temporary_, ignored);
}

void DownloadedFile::open() {
    std::filesystem::create_directories(target_.parent_path());
    temporary_ = temporary_beside(target_);
    out_.open(temporary_, std::ios::binary | std::ios::trunc);
    if (!out_) write_failed(temporary_);
}

void DownloadedFile::write(std::string_view chunk) {
    if (temporary_.empty()) open();
    out_.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    if (!out_) write_failed(temporary_);
    digest_.update(chunk);
    size_ += static_cast<std::int64_t>(chunk.size());
}

void DownloadedFile::commit(std::int64_t expected_size, const std::optional<std::string>& expected_checksum,
                            const std::string& source) {
    if (temporary_.empty()) open();
    out_.close();
    if (!out_) write_failed(temporary_);
    const std::string checksum = digest_.hex();
    if (size_ != expected_size || (expected_checksum && *expected_checksum != checksum)) {
        throw AssetManagerException("Downloaded " + source + " does not match its index entry: got " +
                                    std::to_string(size_) + " bytes with checksum " + checksum + ", expected " +
                                    std::to_string(expected_size) + " bytes with checksum " +
                                    expected_checksum.value_or("(none)"));
    }
    std::filesystem::rename(temporary_, target_);
    committed_ = true;
}

}  // namespace lumora::asset_manager
