#pragma once
#include <filesystem>
#include <string>

namespace lumora::run_agent {

// Git's ask-pass program, which the build puts beside the agent's executable.
std::filesystem::path get_password_provider_path();
// The git that the agent's own installation carries on Windows; elsewhere "git" on the search path.
std::string get_default_git_path();

}  // namespace lumora::run_agent
