/*
 * Copies argv[0] to argv[argc - 1] into strings, bytes unchanged.
 */
#include "platform/system/program_arguments.hpp"

namespace platform::system {

std::vector<std::string> program_arguments(int argc, char** argv) { return {argv, argv + argc}; }

}  // namespace platform::system
