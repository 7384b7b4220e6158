/*
 * Converts between paths and UTF-8 by way of std::u8string, copying character by character since
 * char and char8_t strings don't convert implicitly.
 */
#include "lumora/asset_manager/common/utf8_paths.hpp"

namespace lumora::asset_manager {

std::string path_to_utf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::filesystem::path utf8_to_path(std::string_view text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

}  // namespace lumora::asset_manager
