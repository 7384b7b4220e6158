/*
 * Joins arguments with single spaces, without quoting; an empty first argument still gets its
 * separator.
 */
#include "platform/process/process.hpp"

namespace platform::process {

std::string join_command_line(const std::vector<std::string>& args) {
    std::string line;
    for (const auto& arg : args) {
        if (!line.empty() || &arg != &args.front()) line += ' ';
        line += arg;
    }
    return line;
}

}  // namespace platform::process
