#pragma once
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace test_support {

// Runs git with `args` in `cwd` and returns its output; throws with the output when git fails.
std::string run_git(const std::vector<std::string>& args, const std::filesystem::path& cwd);

// A bare repository with a work clone beside it, to which tests add commits.
class GitRepository {
public:
    // Creates `<root>/<name>.git` (bare) and `<root>/<name>-work`.
    GitRepository(const std::filesystem::path& root, const std::string& name);

    const std::filesystem::path& bare() const { return bare_; }
    std::string file_url() const { return "file://" + bare_.string(); }

    // Writes the files (relative path to content), removes `removed`, commits everything on "main",
    // pushes it and returns the commit's hash.
    std::string commit(const std::map<std::string, std::string>& files, const std::vector<std::string>& removed = {});

private:
    std::filesystem::path bare_;
    std::filesystem::path work_;
};

}  // namespace test_support
