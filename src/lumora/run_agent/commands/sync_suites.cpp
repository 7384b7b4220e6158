/*
 * Synchronises suites on a worker thread while the calling thread sends an empty progress reply
 * after each heartbeat interval. sync_suites picks the branch from the suite type and ends with a
 * result or a redacted error. The git branch checks the details map, resolves a folder for the
 * repository, creates or reuses it, then fetches, cleans, resets and checks out the commit before
 * the SuiteInfo files are updated. Passwords are registered for masking before git runs.
 */
#include "lumora/run_agent/commands/sync_suites.hpp"

#include <fmt/format.h>

#include "lumora/asset_manager/common/suite_type.hpp"
#include "lumora/run_agent/commands/git_command.hpp"
#include "lumora/run_agent/commands/git_directory.hpp"
#include "lumora/run_agent/commands/git_programs.hpp"
#include "lumora/run_agent/commands/space_folder.hpp"
#include "lumora/run_agent/commands/suite_info_updater.hpp"
#include "lumora/run_agent/common/agent_logger.hpp"
#include "lumora/run_agent/common/constants.hpp"
#include "platform/files/links.hpp"
#include "platform/log/loggers.hpp"

namespace lumora::run_agent::commands {
namespace fs = std::filesystem;
namespace msgpack = platform::msgpack;
using asset_manager::SuiteType;

namespace {

// The git details map of a request, checked as a whole before git runs.
struct GitDetails {
    std::string url;
    std::string commit;
    std::string depth;
    std::optional<std::string> password;
    std::vector<std::string> suite_paths;
};

// The depth may arrive as a number or as text and ends as text for git's --depth option, so 1 and
// "1" give the same result. Signed and unsigned integers are separate types of the value, hence
// the two cases.
std::string depth_text(const msgpack::Value& depth) {
    switch (depth.type()) {
        case msgpack::Value::Type::integer: return std::to_string(depth.as_int());
        case msgpack::Value::Type::unsigned_integer: return std::to_string(depth.as_uint());
        default: return text_argument(depth, "depth");
    }
}

GitDetails read_git_details(const msgpack::Value& map) {
    GitDetails details;
    details.url = text_argument(required_entry(map, "url"), "url");
    details.commit = text_argument(required_entry(map, "commit"), "commit");
    // "reset" and "checkout" take no "--end-of-options" before a commit in every git release, so a commit
    // that git would read as an option is refused here.
    if (details.commit.starts_with('-'))
        throw InvalidArgument(fmt::format("Invalid commit '{}': it must not begin with \"-\"", details.commit));
    details.depth = depth_text(required_entry(map, "depth"));
    // A nil password leaves the field empty; git then gets a password only if the URL carries one.
    if (const auto& password = required_entry(map, "password"); !password.is_nil())
        details.password = text_argument(password, "password");
    const auto& suite_paths = required_entry(map, "suite_paths");
    if (suite_paths.type() != msgpack::Value::Type::array)
        throw InvalidArgument(fmt::format("Argument 'suite_paths' must be a list of texts, got {}",
                                          msgpack::type_name(suite_paths.type())));
    for (const auto& path : suite_paths.as_array()) details.suite_paths.push_back(text_argument(path, "suite_paths"));
    return details;
}

// Whether `target` is a repository of its own. Only a real .git folder counts: without one git would take the
// repository of a folder around `target` for it, and a .git link or file can name any repository at all. A
// target that is itself a link would have git clean and reset wherever it leads.
bool has_own_repository(const fs::path& target) {
    if (platform::files::is_link(target))
        throw InvalidArgument(
            fmt::format("The repository folder {} is a link: git is not run through it", target.string()));
    const fs::path git = target / ".git";
    const auto status = platform::files::link_status(git);
    // Without a .git the caller sets up a new repository here. Anything present that is not a
    // folder is refused below instead of being initialised over.
    if (!fs::exists(status)) return false;
    if (status.type() != fs::file_type::directory)
        throw InvalidArgument(
            fmt::format("The repository folder {} has a .git that is not a folder of its own", target.string()));
    return true;
}

}  // namespace

SyncSuites::SyncSuites(ReplyChannel& vedrive_client, msgpack::Value msg, std::string reply_to,
                       std::string correlation_id, std::shared_ptr<asset_manager::AssetManager> asset_manager,
                       std::string git_path, fs::path password_provider_path, fs::path cwd,
                       std::chrono::milliseconds heartbeat_interval)
    : Command(vedrive_client, std::move(msg), std::move(reply_to), std::move(correlation_id)),
      asset_manager(std::move(asset_manager)),
      cwd(std::move(cwd)),
      git_path(std::move(git_path)),
      password_provider_path(std::move(password_provider_path)),
      heartbeat_interval_(heartbeat_interval) {}

void SyncSuites::execute() {
    // Beats go out from the calling thread while sync_suites may be replying from the worker; the
    // reply channel takes calls from any thread.
    run_with_progress_heartbeat([this] { sync_suites(); }, [this] { send_result({}, true); }, heartbeat_interval_);
}

void SyncSuites::sync_suites() {
    try {
        const msgpack::Value& suite_type = get_argument("suite_type");
        // A suite type that is not text becomes nullopt, so it ends in the "Unknown suite type"
        // error below and as_string is not called on it.
        const auto type = suite_type.is_string() ? asset_manager::suite_type_from_text(suite_type.as_string())
                                                 : std::nullopt;
        if (type == SuiteType::ZEV) {
            sync_zev_suites(text_argument(get_argument("version_id"), "version_id"),
                            text_argument(get_argument("space_id"), "space_id"));
        } else if (type == SuiteType::GIT) {
            sync_git_suites(get_argument("git_details"), text_argument(get_argument("space_id"), "space_id"));
        } else {
            throw std::runtime_error(fmt::format("Unknown suite type {}", msgpack::describe(suite_type)));
        }
        send_result();
    } catch (...) {
        platform::log::log_exception(agent_logger(), spdlog::level::err, "Error synchronizing suites");
        // The secrets registered by keep_secret are members of this object and still held here, so
        // redact can mask them in the failure text.
        send_error(platform::log::redact(failure_text(std::current_exception())));
    }
}

void SyncSuites::sync_git_suites(const msgpack::Value& git_details, const std::string& space_id) {
    // Reads every entry before a folder is created or git runs, so a malformed request changes
    // nothing on disk.
    const GitDetails details = read_git_details(git_details);
    if (details.password) keep_secret(*details.password);
    // Git reads the password from the ask-pass program, never from a command line or its config file.
    const auto [url, user, url_password] = take_password_out(details.url);
    if (url_password) keep_secret(*url_password);
    // A password inside the URL wins over the separate entry: with "a" in the URL and "b" in the
    // details, git is given "a".
    const std::optional<std::string> password = url_password ? url_password : details.password;
    // The user name matters only when there is a password to ask for. The check comes before the
    // space folder is created, so a refused name leaves nothing behind.
    if (PLATFORM_NAME == "win32" && password && user && !fits_batch_prompt(*user))
        throw InvalidArgument(fmt::format(
            "The user name of the repository URL {} holds '\"', '%' or a control character: git cannot ask the "
            "password provider for its password",
            url));

    const std::string repository = get_git_directory(url);
    // An empty name is let through: the join below then yields the space folder itself as the
    // repository folder. Any other name must be a single folder name, because it comes from the
    // URL and is joined to a local path.
    if (!repository.empty() && !is_plain_folder_name(repository))
        throw InvalidArgument(fmt::format("The repository URL {} does not name a usable folder", url));
    const fs::path target = create_space_folder(cwd, space_id) / repository;
    if (!has_own_repository(target)) {
        send_result({{"output", platform::log::redact(fmt::format("Cloning {} at commit {}", url, details.commit))}},
                    true);
        fs::create_directories(target);
        // Creates the .git folder, so later syncs to this target take the other branch and reuse
        // what was already fetched.
        run_git({"init"}, target);
        run_git({"remote", "add", "--end-of-options", "origin", url}, target);
    } else {
        send_result({{"output", platform::log::redact(
                                    fmt::format("Updating existing repository {} to commit {}", url, details.commit))}},
                    true);
        // The stored remote may come from an earlier request, so it is set to this URL before the
        // fetch reads it.
        run_git({"remote", "set-url", "--end-of-options", "origin", url}, target);
        run_git({"status"}, target);
    }
    // The empty credential.helper clears configured helpers, which could otherwise answer in place
    // of the ask-pass program. This is the one call given the password. The leading "+" accepts
    // rewritten branches and moved tags. With depth 1 only the tip of each ref is fetched, so an
    // older commit must lie within the depth or be present already.
    run_git({"-c", "credential.helper=", "fetch", "origin", "+refs/heads/*:refs/origin/heads/*",
             "+refs/tags/*:refs/tags/*", "--depth=" + details.depth},
            target, password);
    // With -x ignored files go too; without -d git leaves untracked folders in place.
    run_git({"clean", "--force", "-x"}, target);
    // Discards changes to tracked files, such as SuiteInfo files rewritten by the previous sync,
    // which could otherwise make git refuse the checkout.
    run_git({"reset", "--hard", details.commit}, target);
    // Given a commit hash, this detaches HEAD, so no local branch is needed.
    run_git({"checkout", details.commit}, target);

    // Has to come last, since the reset would undo the rewritten paths.
    update_suite_info_files(target, details.suite_paths);
}

std::vector<std::string> SyncSuites::run_git(const std::vector<std::string>& args, const std::optional<fs::path>& cwd,
                                             const std::optional<std::string>& password) const {
    // Passes the channel's stop token with each git command, so that a stopping agent need not
    // wait for a long fetch.
    return run_git_command(git_path, password_provider_path, args, cwd, password, vedrive_client.stop_token());
}

void SyncSuites::keep_secret(const std::string& secret) {
    // Each secret sits behind its own pointer, so the vector can grow without moving the
    // registered objects.
    secrets_.push_back(std::make_unique<platform::log::ScopedSecret>(secret));
}

}  // namespace lumora::run_agent::commands
