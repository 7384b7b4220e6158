#pragma once
#include <filesystem>
#include <string>
#include <string_view>

namespace lumora::run_agent {

// Git's ask-pass program, which the build puts beside the agent's executable.
std::filesystem::path get_password_provider_path();
// Whether a user name can stand in git's password prompt when the provider is a batch file. cmd parses the
// batch file's command line before the file's first line runs: a '"' in the prompt ends git's quoting of it
// and '%' is expanded, so that the rest of the prompt would run as commands.
bool fits_batch_prompt(std::string_view user);
// The git that the agent's own installation carries on Windows; elsewhere "git" on the search path.
std::string get_default_git_path();

}  // namespace lumora::run_agent
