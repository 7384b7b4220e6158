/*
 * Maps a space id to a folder directly under the working folder and can create that folder. The id
 * is checked before it is joined: "s1" under /work gives /work/s1, while "../x" raises
 * InvalidArgument.
 */
#include "lumora/run_agent/commands/space_folder.hpp"

#include <stdexcept>

#include <fmt/format.h>

#include "lumora/run_agent/commands/command.hpp"
#include "platform/files/links.hpp"
#include "platform/files/path_syntax.hpp"
#include "platform/files/private_folders.hpp"
#include "platform/system/utf8_path.hpp"

namespace lumora::run_agent::commands {

bool is_plain_folder_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(platform::files::NOT_IN_NAME) == std::string_view::npos;
}

std::filesystem::path space_folder(const std::filesystem::path& cwd, const std::string& space_id) {
    if (!is_plain_folder_name(space_id))
        throw InvalidArgument(fmt::format("Invalid space_id '{}': it must be a single folder name", space_id));
    return cwd / space_id;
}

std::filesystem::path create_space_folder(const std::filesystem::path& cwd, const std::string& space_id) {
    const std::filesystem::path space = space_folder(cwd, space_id);
    // Must come before the creation step, so that nothing is created through a link that already
    // stands at this path.
    if (platform::files::is_link(space)) {
        throw std::runtime_error(fmt::format("The space folder {} is a link: nothing is run or synchronised through it",
                                             platform::system::path_to_utf8(space)));
    }
    platform::files::create_private_folders(space);
    return space;
}

}  // namespace lumora::run_agent::commands
