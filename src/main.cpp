#include <cstdio>
#include "lumora/run_agent/constants.hpp"
int main() { std::puts(lumora::run_agent::VERSION_STR.c_str()); }
