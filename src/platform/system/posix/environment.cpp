/*
 * Reads the process environment, either whole into an ordered map or one variable through getenv,
 * and hands out copies in both cases.
 */
#include "platform/system/environment.hpp"

#include <cstdlib>

extern char** environ;

namespace platform::system {

Environment current_environment() {
    Environment env;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string_view text(*entry);
        const auto equals = text.find('=');
        // Without '=' there is no name to file the entry under.
        if (equals == std::string_view::npos) continue;
        // Only the first '=' splits, so A=b=c gives A the value b=c; of two entries with one name,
        // emplace keeps the first.
        env.emplace(text.substr(0, equals), text.substr(equals + 1));
    }
    return env;
}

std::optional<std::string> environment_variable(std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    if (!value) return std::nullopt;
    return std::string(value);
}

}  // namespace platform::system
