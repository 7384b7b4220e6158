#include "lumora/run_agent/run_modes/agent_main.hpp"
#include "platform/memory/free_memory.hpp"
#include "platform/system/program_arguments.hpp"

int main(int argc, char** argv) {
    // The agent runs for weeks: a burst of large requests must not leave its memory behind.
    platform::memory::return_large_blocks_when_freed();
    return lumora::run_agent::run_command_line(platform::system::program_arguments(argc, argv));
}
