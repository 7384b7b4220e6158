#include "lumora/run_agent/commands/suite_info_updater.hpp"

#include <string_view>

#include "lumora/asset_manager/common/suite_info.hpp"
#include "platform/files/path_syntax.hpp"

namespace lumora::run_agent::commands {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view SUITE_ROOT_PREFIX = "<Suite_Root>";

std::string last_component(std::string_view path) { return std::string(platform::files::last_path_component(path)); }

}  // namespace

void update_suite_info_files(const fs::path& root_dir, const std::vector<std::string>& suite_paths) {
    for (const auto& suite_path : suite_paths) {
        const fs::path suite_info = root_dir / suite_path / "SuiteInfo";
        if (fs::exists(suite_info)) update_suite_info(suite_info, root_dir, suite_paths);
    }
}

void update_suite_info(const fs::path& suite_info_path, const fs::path& root_dir,
                       const std::vector<std::string>& suite_paths) {
    std::map<std::string, std::string> suites;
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
        if (suite != suites.end() && !path.starts_with(SUITE_ROOT_PREFIX))
            updated.push_back((root_dir / suite->second).string());
        else updated.push_back(path);
    }
    return updated;
}

}  // namespace lumora::run_agent::commands
