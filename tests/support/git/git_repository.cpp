/*
 * Creates git repositories for tests by running the git command line: a bare repository plays the
 * remote, and a work tree beside it is where commits are made. Each git step goes through run_git,
 * which turns a non-zero exit into an exception, so a failing step ends the constructor or
 * commit() at once. The identity and remote set by the constructor are what let commit() commit
 * and push.
 */
#include "support/git/git_repository.hpp"

#include <stdexcept>

#include "platform/process/line_reader.hpp"
#include "platform/process/process.hpp"
#include "support/common/temp_dir.hpp"

namespace test_support {

std::string run_git(const std::vector<std::string>& args, const std::filesystem::path& cwd) {
    std::vector<std::string> command{"git"};
    command.insert(command.end(), args.begin(), args.end());
    auto process = platform::process::Process::spawn({command, std::nullopt, cwd, true});
    platform::process::LineReader reader(process.take_output());
    std::string output;
    // Reads to the end of the output before wait(), since a child facing a full pipe would block
    // and never exit.
    for (auto line = reader.read_line(); line.status != platform::process::ReadResult::Status::end;
         line = reader.read_line())
        output += line.text;
    if (process.wait() != 0) throw std::runtime_error("git " + args.front() + " failed: " + output);
    return output;
}

GitRepository::GitRepository(const std::filesystem::path& root, const std::string& name)
    : bare_(root / (name + ".git")), work_(root / (name + "-work")) {
    std::filesystem::create_directories(bare_);
    std::filesystem::create_directories(work_);
    run_git({"init", "--quiet", "--bare", "--initial-branch=main"}, bare_);
    run_git({"init", "--quiet", "--initial-branch=main"}, work_);
    run_git({"config", "user.email", "tests@example.invalid"}, work_);
    run_git({"config", "user.name", "Tests"}, work_);
    run_git({"remote", "add", "origin", bare_.string()}, work_);
}

std::string GitRepository::commit(const std::map<std::string, std::string>& files,
                                  const std::vector<std::string>& removed) {
    // Writing comes before removing, so a path in both arguments ends up removed; removing a path
    // that does not exist is no error.
    for (const auto& [path, content] : files) write_file(work_ / path, content);
    for (const auto& path : removed) std::filesystem::remove(work_ / path);
    run_git({"add", "--all"}, work_);
    // Without --allow-empty git refuses a commit that changes nothing, and run_git would throw.
    run_git({"commit", "--quiet", "--allow-empty", "-m", "change"}, work_);
    run_git({"push", "--quiet", "origin", "main"}, work_);
    std::string hash = run_git({"rev-parse", "HEAD"}, work_);
    // Cuts at the first newline; without one, find gives npos and substr keeps the whole text.
    return hash.substr(0, hash.find('\n'));
}

}  // namespace test_support
