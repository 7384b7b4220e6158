#include "platform/system/executable_path.hpp"

#include <stdexcept>
#include <string>
#include <system_error>

#include "platform/system/environment.hpp"

// Linux names the executable in /proc, macOS through dyld; elsewhere (and in the portable build) the
// name the program was started under is resolved as the shell resolved it.
#if defined(__APPLE__)
#include <mach-o/dyld.h>
#elif !defined(__linux__) || defined(ZAT_PORTABLE_POSIX)
#include <dlfcn.h>
#define ZAT_EXECUTABLE_FROM_START_NAME 1
#endif

namespace platform::system {
namespace fs = std::filesystem;
namespace {

[[noreturn]] void fail(const std::string& why) {
    throw std::runtime_error("Cannot find the path of the agent's executable: " + why);
}

#ifdef ZAT_EXECUTABLE_FROM_START_NAME
// The name the program was started under (its argv[0]), which the dynamic linker keeps for the main program.
std::string start_name() {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&executable_path), &info) == 0 || !info.dli_fname || !*info.dli_fname)
        fail("the dynamic linker does not name the main program");
    return info.dli_fname;
}

// A name without "/" was found on PATH, as the shell finds commands.
fs::path resolve_start_name(const std::string& name) {
    if (name.find('/') != std::string::npos) return fs::absolute(name);
    const std::string path = environment_variable("PATH").value_or("");
    for (std::size_t start = 0; start <= path.size();) {
        const std::size_t end = std::min(path.find(':', start), path.size());
        const fs::path folder = end == start ? fs::path(".") : fs::path(path.substr(start, end - start));
        std::error_code ec;
        if (fs::is_regular_file(folder / name, ec)) return fs::absolute(folder / name);
        start = end + 1;
    }
    fail("'" + name + "' is not found on PATH");
}
#endif

}  // namespace

fs::path executable_path() {
    std::error_code ec;
#if defined(__APPLE__)
    uint32_t size = 0;
    _NSGetExecutablePath(nullptr, &size);
    std::string buffer(size, '\0');
    if (_NSGetExecutablePath(buffer.data(), &size) != 0) fail("_NSGetExecutablePath failed");
    fs::path path = fs::canonical(buffer.c_str(), ec);
#elif defined(ZAT_EXECUTABLE_FROM_START_NAME)
    fs::path path = fs::canonical(resolve_start_name(start_name()), ec);
#else
    fs::path path = fs::read_symlink("/proc/self/exe", ec);
#endif
    if (ec) fail(ec.message());
    return path;
}

}  // namespace platform::system
