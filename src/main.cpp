#include <string>
#include <vector>

#include "lumora/run_agent/startup.hpp"

int main(int argc, char** argv) {
    return lumora::run_agent::run_command_line(std::vector<std::string>(argv, argv + argc));
}
