#pragma once
#include "lumora/run_agent/startup/resolved_settings.hpp"

namespace lumora::run_agent {

// Builds the long-lived objects from the settings file and runs the agent until it is stopped; returns
// the exit status. Every failure propagates to the start-up guard.
int run_agent(const ResolvedSettings& settings);

}  // namespace lumora::run_agent
