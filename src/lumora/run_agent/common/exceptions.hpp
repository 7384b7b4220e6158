#pragma once
#include <stdexcept>

namespace lumora::run_agent {

// The agent's own fatal error (raised and handled by the engine runner).
class ZATError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A bad value or combination of settings: reported like the command-line parser's own usage errors.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace lumora::run_agent

namespace lumora::run_agent {

// An action the current user may not take (a folder that may not be created, a missing administrator
// right): start-up answers it as a permission error rather than a general failure.
class PermissionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace lumora::run_agent
