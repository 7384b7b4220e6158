#include <string>
#include <vector>

#include "lumora/run_agent/startup.hpp"
#include "platform/memory/free_memory.hpp"

int main(int argc, char** argv) {
    // The agent runs for weeks: a burst of large requests must not leave its memory behind.
    platform::memory::return_large_blocks_when_freed();
    return lumora::run_agent::run_command_line(std::vector<std::string>(argv, argv + argc));
}
