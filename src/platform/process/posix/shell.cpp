#include "platform/process/shell.hpp"

namespace platform::process {
namespace {

// The path as one word for sh, whatever characters the temporary folder's name holds.
std::string shell_quoted(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

}  // namespace

std::vector<std::string> shell_command(const std::filesystem::path& script) {
    return {"/bin/sh", "-c", shell_quoted(script.string())};
}

}  // namespace platform::process
