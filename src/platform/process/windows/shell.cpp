/*
 * Builds the argument list that runs a script through the interpreter named by ComSpec, or cmd.exe
 * when that is unset or empty.
 */
#include "platform/process/shell.hpp"

#include "platform/system/environment.hpp"
#include "platform/system/utf8_path.hpp"

namespace platform::process {

std::vector<std::string> shell_command(const std::filesystem::path& script) {
    const auto comspec = system::environment_variable("ComSpec");
    return {comspec && !comspec->empty() ? *comspec : "cmd.exe", "/c", system::path_to_utf8(script)};
}

}  // namespace platform::process
