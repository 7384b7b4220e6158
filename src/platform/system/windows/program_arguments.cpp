#include "platform/system/program_arguments.hpp"

#include <windows.h>
#include <shellapi.h>

#include <memory>

#include "platform/system/windows/text.hpp"

namespace platform::system {

// main()'s words stand in only when the wide command line cannot be split, which happens when memory
// runs out.
std::vector<std::string> program_arguments(int argc, char** argv) {
    int count = 0;
    const std::unique_ptr<wchar_t*, decltype(&LocalFree)> words(CommandLineToArgvW(GetCommandLineW(), &count),
                                                                &LocalFree);
    if (!words) return {argv, argv + argc};
    std::vector<std::string> arguments;
    for (int i = 0; i < count; ++i) arguments.push_back(windows::narrow(words.get()[i]));
    return arguments;
}

}  // namespace platform::system
