#pragma once
#include <filesystem>
#include <string>
#include <string_view>

namespace lumora::run_agent::commands {

// Whether `name` is one ordinary folder name: not empty, not "." or "..", without separators (or, on
// Windows, a drive colon) and without NUL. Names that arrive over the network must pass it before they
// are joined to a local folder, so that they cannot point anywhere else.
bool is_plain_folder_name(std::string_view name);

// The folder of the space `space_id` under the procedure working folder `cwd`. InvalidArgument when
// `space_id` is not a plain folder name.
std::filesystem::path space_folder(const std::filesystem::path& cwd, const std::string& space_id);

// The same folder, created (with the working folder and the suite root, where missing) as the agent's own
// folders, which only it writes (platform::files::create_private_folders). std::runtime_error when a link
// stands in its place: scripts would run, and syncs write and delete, wherever it leads.
std::filesystem::path create_space_folder(const std::filesystem::path& cwd, const std::string& space_id);

}  // namespace lumora::run_agent::commands
