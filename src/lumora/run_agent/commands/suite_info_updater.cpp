/*
 * Rewrites the helper and helped paths in the SuiteInfo files of a checkout so that they lead to
 * the suites synchronised with it. For each suite, links are refused first, then an existing file
 * is read, its two path lists are mapped and both are handed back to be written. Suites are
 * matched by last path component in a map built from the whole list, so they can refer to one
 * another whatever their order.
 */
#include "lumora/run_agent/commands/suite_info_updater.hpp"

#include <optional>
#include <stdexcept>
#include <string_view>

#include "lumora/asset_manager/common/suite_info.hpp"
#include "platform/files/links.hpp"
#include "platform/files/path_syntax.hpp"
#include "platform/system/utf8_path.hpp"

namespace lumora::run_agent::commands {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view SUITE_ROOT_PREFIX = "<Suite_Root>";

std::string last_component(std::string_view path) { return std::string(platform::files::last_path_component(path)); }

// A repository may hold links anywhere: one on the way to a SuiteInfo file, or in its place, would have the
// rewrite read and write whatever it leads to. A suite path given as absolute was chosen by the server, and
// only its file is checked.
void refuse_links(const fs::path& root_dir, const fs::path& suite_info_in_suite) {
    const std::optional<fs::path> link =
        suite_info_in_suite.is_absolute()
            ? (platform::files::is_link(suite_info_in_suite) ? std::optional(suite_info_in_suite) : std::nullopt)
            : platform::files::first_link_below(root_dir, suite_info_in_suite);
    if (link) {
        throw std::runtime_error(platform::system::path_to_utf8(*link) +
                                 " is a link: the SuiteInfo of a synchronised suite is not rewritten through it");
    }
}

}  // namespace

void update_suite_info_files(const fs::path& root_dir, const std::vector<std::string>& suite_paths) {
    for (const auto& suite_path : suite_paths) {
        const fs::path suite_info_in_suite = fs::path(suite_path) / "SuiteInfo";
        refuse_links(root_dir, suite_info_in_suite);
        // Joining an absolute path drops root_dir and keeps the absolute path alone, which is why
        // refuse_links treats that case apart.
        const fs::path suite_info = root_dir / suite_info_in_suite;
        if (fs::exists(suite_info)) update_suite_info(suite_info, root_dir, suite_paths);
    }
}

void update_suite_info(const fs::path& suite_info_path, const fs::path& root_dir,
                       const std::vector<std::string>& suite_paths) {
    std::map<std::string, std::string> suites;
    // Keyed by last component, so of two suites that end in the same name the later one counts:
    // "a/Brake" followed by "b/Brake" leaves Brake mapped to "b/Brake".
    for (const auto& suite_path : suite_paths) suites[last_component(suite_path)] = suite_path;

    asset_manager::SuiteInfoModifier modifier(asset_manager::ReadWriteSuiteInfo(suite_info_path).get_suite_info_dict());
    const auto helpers = get_updated_paths(modifier.get_helper_suites(), root_dir, suites);
    const auto helped = get_updated_paths(modifier.get_helped_suites(), root_dir, suites);
    modifier.update_help_suite_paths(suite_info_path, helpers, helped);
}

std::vector<std::string> get_updated_paths(const std::vector<std::string>& existing_paths, const fs::path& root_dir,
                                           const std::map<std::string, std::string>& suites) {
    std::vector<std::string> updated;
    updated.reserve(existing_paths.size());
    for (const auto& path : existing_paths) {
        const auto suite = suites.find(last_component(path));
        // With root_dir /w/repo and Brake mapped to "suites/Brake", "/old/Brake" becomes
        // "/w/repo/suites/Brake". "<Suite_Root>/Brake" stays as it is although its last component
        // matches.
        if (suite != suites.end() && !path.starts_with(SUITE_ROOT_PREFIX))
            updated.push_back((root_dir / suite->second).string());
        else updated.push_back(path);
    }
    return updated;
}

}  // namespace lumora::run_agent::commands
