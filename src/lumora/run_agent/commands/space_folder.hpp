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

}  // namespace lumora::run_agent::commands
