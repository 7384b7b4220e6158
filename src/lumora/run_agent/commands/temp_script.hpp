#pragma once
#include <filesystem>
#include <string_view>

namespace lumora::run_agent::commands {

// A script file with a fresh name in the system's temporary folder, private to the agent from its first
// moment (platform::files::open_new_private_file; on POSIX readable, writable and executable by its owner
// only), removed when the object ends (also when the work that used it failed).
class TempScript {
public:
    // Writes `contents` unchanged; the name ends in `extension`. Fails with the system's text, leaving no
    // file behind.
    TempScript(std::string_view contents, std::string_view extension);
    ~TempScript();
    TempScript(const TempScript&) = delete;
    TempScript& operator=(const TempScript&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace lumora::run_agent::commands
