#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace lumora::run_agent::commands {

// The folder name for a repository URL: the last component of the URL's path (query and fragment left
// out) without its last extension. An scp-like address ("user@host:path") is all path. Empty when the
// path ends in "/".
std::string get_git_directory(std::string_view url);

// A repository URL as git may see it: without the password of its user information ("scheme://user@host/..."
// for "scheme://user:password@host/..."; the user name stays, for git's prompt), and the user name and the
// password percent-decoded as git reads them; the password is handed over through the ask-pass program.
struct UrlWithoutPassword {
    std::string url;
    std::optional<std::string> user = std::nullopt;
    std::optional<std::string> password = std::nullopt;
};
UrlWithoutPassword take_password_out(std::string_view url);

}  // namespace lumora::run_agent::commands
