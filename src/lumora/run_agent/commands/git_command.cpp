#include "lumora/run_agent/commands/git_command.hpp"

#include <fmt/format.h>

#include <charconv>

#include "lumora/run_agent/commands/child_output.hpp"
#include "lumora/run_agent/common/agent_logger.hpp"
#include "platform/log/loggers.hpp"
#include "platform/log/secrets.hpp"
#include "platform/process/process.hpp"
#include "platform/system/environment.hpp"
#include "platform/system/utf8_path.hpp"

namespace lumora::run_agent::commands {
namespace fs = std::filesystem;

namespace {

// Adds one setting to those the environment gives git (GIT_CONFIG_COUNT and its KEY_n/VALUE_n pairs), after
// any the agent was started with, so that it is the one that counts.
void add_config_entry(Environment& env, const std::string& key, const std::string& value) {
    std::size_t count = 0;
    if (const auto given = env.find("GIT_CONFIG_COUNT"); given != env.end()) {
        const std::string& text = given->second;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
        if (error != std::errc() || end != text.data() + text.size()) count = 0;
    }
    env[fmt::format("GIT_CONFIG_KEY_{}", count)] = key;
    env[fmt::format("GIT_CONFIG_VALUE_{}", count)] = value;
    env["GIT_CONFIG_COUNT"] = std::to_string(count + 1);
}

}  // namespace

Environment git_environment(const fs::path& password_provider_path, const std::optional<std::string>& password,
                            const std::optional<fs::path>& repository) {
    using platform::system::path_to_utf8;
    Environment env = platform::system::current_environment();
    env["LC_ALL"] = "C.UTF-8";
    // As "-c credential.helper=" on every command: no helper of the machine stores the password or offers
    // one of its own.
    add_config_entry(env, "credential.helper", "");
    // Transports that run other programs (ext::) or read local paths in odd ways stay closed to a
    // server-supplied URL.
    env["GIT_ALLOW_PROTOCOL"] = "http:https:ssh:git:file";
    env.erase("GIT_PASSWORD");
    env.erase("GIT_ASKPASS");
    if (password) {
        env["GIT_PASSWORD"] = *password;
        env["GIT_ASKPASS"] = path_to_utf8(password_provider_path);
    }
    if (repository) {
        // Git would otherwise search the parent folders for a repository when the folder has none of its
        // own, and act on whatever checkout encloses the suite root.
        const fs::path folder = fs::absolute(*repository);
        env["GIT_DIR"] = path_to_utf8(folder / ".git");
        env["GIT_WORK_TREE"] = path_to_utf8(folder);
        env["GIT_CEILING_DIRECTORIES"] = path_to_utf8(folder.parent_path());
    }
    adjust_subprocess_environment(env);
    return env;
}

std::vector<std::string> run_git_command(const std::string& git_path, const fs::path& password_provider_path,
                                         const std::vector<std::string>& args, const std::optional<fs::path>& cwd,
                                         const std::optional<std::string>& password, const std::stop_token& stop) {
    const auto logger = platform::log::get_logger(AGENT_LOGGER);
    const std::string joined_args = platform::process::join_command_line(args);
    logger->info("Running {} {}", git_path, joined_args);

    std::vector<std::string> command{git_path};
    command.insert(command.end(), args.begin(), args.end());
    // A session of its own keeps git away from the agent's terminal, so that a missing credential fails
    // the command instead of waiting for someone to type it.
    auto process =
        platform::process::Process::spawn({command, git_environment(password_provider_path, password, cwd), cwd, true});

    std::vector<std::string> lines;
    const auto status = read_output_lines(
        process, decode_utf8_output,
        [&](const std::string& line) {
            logger->info("{}", line);
            lines.push_back(line);
        },
        stop, "git");
    if (status != 0)
        throw GitCommandError(platform::log::redact(
            fmt::format("git command {} {} failed: {}", git_path, joined_args, fmt::join(lines, "\n"))));
    return lines;
}

}  // namespace lumora::run_agent::commands
