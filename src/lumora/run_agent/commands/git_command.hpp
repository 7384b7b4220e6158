#pragma once
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

#include "lumora/run_agent/common/child_environment.hpp"

namespace lumora::run_agent::commands {

// A git command ended with a status other than 0; the text holds git's output.
class GitCommandError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The environment of one git command: the agent's own with LC_ALL=C.UTF-8, no credential helper, only the
// protocols http, https, ssh, git and file and, when a password is given (an empty one counts), GIT_PASSWORD
// and GIT_ASKPASS naming the password provider (never inherited from the agent). With a `repository`
// folder, git acts on that folder's own repository (its .git) alone and never looks for one around it.
Environment git_environment(const std::filesystem::path& password_provider_path,
                            const std::optional<std::string>& password,
                            const std::optional<std::filesystem::path>& repository = std::nullopt);

// Runs git with `args` in `cwd` (the agent's own folder when absent), logging and collecting each output
// line with its line break. In `cwd`, git acts on the repository of `cwd` itself, never on one in a folder
// around it. GitCommandError when git fails; registered secrets are masked in its text. A `stop` ends git
// (see read_output_lines), which then fails.
std::vector<std::string> run_git_command(const std::string& git_path,
                                         const std::filesystem::path& password_provider_path,
                                         const std::vector<std::string>& args,
                                         const std::optional<std::filesystem::path>& cwd,
                                         const std::optional<std::string>& password, const std::stop_token& stop);

}  // namespace lumora::run_agent::commands
