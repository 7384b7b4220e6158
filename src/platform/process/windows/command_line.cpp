#include "platform/process/windows/command_line.hpp"

#include <algorithm>

namespace platform::process::windows {
namespace {

std::string quote(const std::string& arg) {
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
    std::string quoted = "\"";
    std::size_t backslashes = 0;
    for (const char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are literal except before a quote, where each needs its own escape.
        quoted.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, '\\');  // they precede the closing quote
    return quoted + "\"";
}

}  // namespace

std::string build_command_line(const std::vector<std::string>& args) {
    std::string line;
    for (const auto& arg : args) {
        if (&arg != &args.front()) line += ' ';
        line += quote(arg);
    }
    return line;
}

std::string environment_block(const system::Environment& env) {
    std::vector<std::pair<std::string, std::string>> entries(env.begin(), env.end());
    // Names that differ only in case (possible where the environment came from a case-sensitive platform) keep
    // their byte order.
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        if (system::less_ignoring_case(a.first, b.first)) return true;
        return !system::less_ignoring_case(b.first, a.first) && a.first < b.first;
    });
    std::string block;
    for (const auto& [name, value] : entries) {
        block += name + "=" + value;
        block += '\0';
    }
    if (entries.empty()) block += '\0';
    block += '\0';
    return block;
}

}  // namespace platform::process::windows
