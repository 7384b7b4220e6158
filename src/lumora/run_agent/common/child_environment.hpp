#pragma once
#include "platform/system/environment.hpp"

namespace lumora::run_agent {

// The environment of a child process.
using platform::system::Environment;

// Restores, on Linux, the library search path the agent itself was launched with; elsewhere a no-op. Every
// child the agent starts (engine, scripts, git) gets its environment through here.
void adjust_subprocess_environment(Environment& env);

}  // namespace lumora::run_agent
