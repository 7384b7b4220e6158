#include "lumora/run_agent/commands/git_programs.hpp"

#include <algorithm>

#include "lumora/run_agent/common/constants.hpp"
#include "platform/system/executable_path.hpp"
#include "platform/system/utf8_path.hpp"

namespace lumora::run_agent {
namespace fs = std::filesystem;

namespace {

fs::path executable_folder() { return platform::system::executable_path().parent_path(); }

}  // namespace

fs::path get_password_provider_path() {
    return executable_folder() / (PLATFORM_NAME == "win32" ? "password_provider.bat" : "password_provider.sh");
}

bool fits_batch_prompt(std::string_view user) {
    return std::none_of(user.begin(), user.end(), [](char c) { return c == '"' || c == '%' || (c >= 0 && c < 0x20); });
}

std::string get_default_git_path() {
    if constexpr (PLATFORM_NAME == "win32")
        return platform::system::path_to_utf8(executable_folder() / "git" / "cmd" / "git.exe");
    return "git";
}

}  // namespace lumora::run_agent
