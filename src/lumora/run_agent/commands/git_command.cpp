#include "lumora/run_agent/commands/git_command.hpp"

#include <fmt/format.h>

#include "lumora/run_agent/commands/child_output.hpp"
#include "lumora/run_agent/common/agent_logger.hpp"
#include "platform/log/loggers.hpp"
#include "platform/log/secrets.hpp"
#include "platform/process/process.hpp"
#include "platform/system/environment.hpp"

namespace lumora::run_agent::commands {
namespace fs = std::filesystem;

Environment git_environment(const fs::path& password_provider_path, const std::optional<std::string>& password) {
    Environment env = platform::system::current_environment();
    env["LC_ALL"] = "C.UTF-8";
    if (password) {
        env["GIT_PASSWORD"] = *password;
        env["GIT_ASKPASS"] = password_provider_path.string();
    }
    adjust_subprocess_environment(env);
    return env;
}

std::vector<std::string> run_git_command(const std::string& git_path, const fs::path& password_provider_path,
                                         const std::vector<std::string>& args, const std::optional<fs::path>& cwd,
                                         const std::optional<std::string>& password) {
    const auto logger = platform::log::get_logger(AGENT_LOGGER);
    const std::string joined_args = platform::process::join_command_line(args);
    logger->info("Running {} {}", git_path, joined_args);

    std::vector<std::string> command{git_path};
    command.insert(command.end(), args.begin(), args.end());
    // A session of its own keeps git away from the agent's terminal, so that a missing credential fails
    // the command instead of waiting for someone to type it.
    auto process =
        platform::process::Process::spawn({command, git_environment(password_provider_path, password), cwd, true});

    std::vector<std::string> lines;
    const auto status = read_output_lines(process, decode_utf8_output, [&](const std::string& line) {
        logger->info("{}", line);
        lines.push_back(line);
    });
    if (status != 0)
        throw GitCommandError(platform::log::redact(
            fmt::format("git command {} {} failed: {}", git_path, joined_args, fmt::join(lines, "\n"))));
    return lines;
}

}  // namespace lumora::run_agent::commands
