#pragma once
#include <string>
#include <vector>

namespace platform::system {

// The program's command-line words as UTF-8, its own name first. POSIX hands on the bytes main() was
// given; Windows reads the wide command line, since main()'s narrow words are in the ANSI code page and
// lose every character it lacks.
std::vector<std::string> program_arguments(int argc, char** argv);

}  // namespace platform::system
