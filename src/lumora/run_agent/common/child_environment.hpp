#pragma once
#include "platform/system/environment.hpp"

namespace lumora::run_agent {

// The environment of a child process.
using platform::system::Environment;

// Prepares the environment of every child the agent starts (engine, scripts, git): removes the secrets the
// agent itself reads from its environment (its client secret, the identity library's secrets), which no
// child needs and every child could leak, and restores, on Linux, the library search path the agent itself
// was launched with.
void adjust_subprocess_environment(Environment& env);

}  // namespace lumora::run_agent
