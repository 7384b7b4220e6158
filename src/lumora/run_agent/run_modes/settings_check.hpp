#pragma once
#include <ostream>

#include "lumora/run_agent/startup/resolved_settings.hpp"

namespace lumora::run_agent {

// Walks the way the agent takes to the ZAT server without serving it: reads the settings file, builds the
// TLS context, gets a token from the identity server, validates the server URL, connects to the broker as
// the agent does, subscribes to the agent's queue and leaves again. Writes one line per step to `out`,
// "ok" or "FAILED" with what the step used and what it found; stops at the first failure. Returns the exit
// status: 0 when every step worked, else 2. Starts no engine.
int check_settings(const ResolvedSettings& settings, std::ostream& out);

}  // namespace lumora::run_agent
