#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace lumora::run_agent::commands {

// The folder name for a repository URL: the last component of the URL's path (query and fragment left
// out) without its last extension. An scp-like address ("user@host:path") is all path. Empty when the
// path ends in "/".
std::string get_git_directory(std::string_view url);

// The password written into the URL's user information ("scheme://user:password@host/..."), if any.
std::optional<std::string> url_password(std::string_view url);

}  // namespace lumora::run_agent::commands
