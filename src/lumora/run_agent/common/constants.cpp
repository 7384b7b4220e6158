/*
 * Turns the build's version macro into strings; VERSION stays first because VERSION_STR reads it.
 */
#include "lumora/run_agent/common/constants.hpp"

namespace lumora::run_agent {

const std::string VERSION = ZAT_AGENT_VERSION;
const std::string VERSION_STR = "Lumora ZAT Run Agent " + VERSION;

}  // namespace lumora::run_agent
