/*
 * Prepares the path in steps that depend on their order: a link is removed first, so the existence
 * test then decides between reuse and creation.
 */
#include "lumora/asset_manager/common/file_writing.hpp"

#include <cerrno>
#include <system_error>

#include "platform/files/links.hpp"

namespace lumora::asset_manager {

std::fstream open_file_for_writing(const std::filesystem::path& path, bool is_binary) {
    const std::ios::openmode binary = is_binary ? std::ios::binary : std::ios::openmode{};
    std::fstream file;
    // Cleared so that an error left by earlier code is not reported below; EIO stands in when none
    // is set.
    errno = 0;
    // A link would send the bytes wherever it leads: it is replaced, its target left alone.
    if (platform::files::is_link(path)) std::filesystem::remove(path);
    if (std::filesystem::exists(path)) {
        std::filesystem::resize_file(path, 0);
        // Opening with in and out neither creates nor truncates, hence the resize before it.
        file.open(path, std::ios::in | std::ios::out | binary);
    } else {
        file.open(path, std::ios::out | binary);
    }
    if (!file) {
        throw std::filesystem::filesystem_error("cannot open file for writing", path,
                                                std::error_code(errno ? errno : EIO, std::generic_category()));
    }
    return file;
}

}  // namespace lumora::asset_manager
