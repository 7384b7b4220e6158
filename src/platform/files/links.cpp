/*
 * Tests a relative path one component at a time, so a link in the middle is found as well as one
 * at the end.
 */
#include "platform/files/links.hpp"

namespace platform::files {

std::optional<std::filesystem::path> first_link_below(const std::filesystem::path& base,
                                                      const std::filesystem::path& relative) {
    std::filesystem::path way = base;
    for (const auto& component : relative) {
        way /= component;
        const std::filesystem::file_status status = link_status(way);
        if (std::filesystem::is_symlink(status)) return way;
        // Nothing can lie below a missing name, so the remaining components are not looked at.
        if (!std::filesystem::exists(status)) break;
    }
    return std::nullopt;
}

}  // namespace platform::files
