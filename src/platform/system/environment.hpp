#pragma once
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace platform::system {

// Windows' order of variable names: ordinal after upper-casing ASCII letters, so that PATH and Path are
// one name. Plain string logic, built everywhere so that its tests run everywhere.
bool less_ignoring_case(std::string_view a, std::string_view b) noexcept;

// Variable names ordered and compared as the running platform does: without regard to case on Windows,
// byte for byte elsewhere.
struct VariableNameLess {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const noexcept {
#ifdef _WIN32
        return less_ignoring_case(a, b);
#else
        return a < b;
#endif
    }
};

// An environment: names and values in UTF-8. Looking up "PATH" finds "Path" on Windows, and assigning to
// it keeps the one entry with its original spelling.
using Environment = std::map<std::string, std::string, VariableNameLess>;

// The agent's own environment. The only reader of the process environment in the program, so that every
// part sees the same names and values (on Windows read as UTF-16, never through the ANSI code page).
Environment current_environment();

// One variable of the agent's environment; std::nullopt when it is not set.
std::optional<std::string> environment_variable(std::string_view name);

}  // namespace platform::system
