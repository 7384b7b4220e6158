/*
 * Creates a uniquely named script file in the temporary folder, fills it, makes it executable and
 * removes it with the object. create_unique sets the path and returns an open descriptor, which
 * the constructor writes to and closes. The constructor cleans up after its own failures, because
 * no destructor runs for an object whose constructor threw.
 */
#include "lumora/run_agent/commands/temp_script.hpp"

#include <cerrno>
#include <random>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "platform/files/descriptor.hpp"

namespace lumora::run_agent::commands {
namespace fs = std::filesystem;
using platform::files::close_file;
namespace {

[[noreturn]] void fail(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

std::string random_name(std::string_view extension) {
    thread_local std::mt19937_64 generator{std::random_device{}()};
    // Pads the number to sixteen hex digits: 255 with ".sh" gives
    // "zat-script-00000000000000ff.sh".
    return fmt::format("zat-script-{:016x}{}", generator(), extension);
}

// Creates the file under a name nobody else holds, owner-only from its first moment.
int create_unique(fs::path& path, std::string_view extension) {
    const fs::path folder = fs::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        path = folder / random_name(extension);
        const int fd = platform::files::open_new_private_file(path);
        if (fd >= 0) return fd;
        // Only a name that is already taken is worth another try; other errors would most likely
        // repeat.
        if (errno != EEXIST) fail(errno, "Cannot create a script file in " + folder.string());
    }
    fail(EEXIST, "Cannot create a script file in " + folder.string());
}

}  // namespace

TempScript::TempScript(std::string_view contents, std::string_view extension) {
    const int fd = create_unique(path_, extension);
    try {
        if (platform::files::write_all(fd, contents) != 0) {
            // Saved first, because closing the file may overwrite errno.
            const int error = errno;
            close_file(fd);
            fail(error, "Cannot write the script file " + path_.string());
        }
        if (close_file(fd) != 0) fail(errno, "Cannot write the script file " + path_.string());
        fs::permissions(path_, fs::perms::owner_exec, fs::perm_options::add);
    } catch (...) {
        std::error_code ignored;
        fs::remove(path_, ignored);
        throw;
    }
}

TempScript::~TempScript() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    fs::remove(path_, ignored);
}

}  // namespace lumora::run_agent::commands
