#include "lumora/run_agent/commands/space_folder.hpp"

#include <fmt/format.h>

#include "lumora/run_agent/commands/command.hpp"
#include "platform/files/path_syntax.hpp"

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

}  // namespace lumora::run_agent::commands
