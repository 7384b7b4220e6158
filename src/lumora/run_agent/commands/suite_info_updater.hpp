#pragma once
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace lumora::run_agent::commands {

// Points the helper and helped suite paths of the SuiteInfo file of every suite in `suite_paths` (relative
// to `root_dir`, the checkout) at the synchronised suites. Suites without a SuiteInfo file are skipped.
// std::runtime_error naming the link, before that suite's file is read, when the file or a folder on the
// way to it inside the checkout is a link.
void update_suite_info_files(const std::filesystem::path& root_dir, const std::vector<std::string>& suite_paths);

// Rewrites one SuiteInfo file. Fails with the SuiteInfo reader's errors, for example for a file without
// a helper or helped suite list.
void update_suite_info(const std::filesystem::path& suite_info_path, const std::filesystem::path& root_dir,
                       const std::vector<std::string>& suite_paths);

// Each existing path whose last component names a synchronised suite (a key of `suites`, which maps last
// components to suite paths) becomes that suite's path under `root_dir`; paths under "<Suite_Root>" and
// all others stay. Same length and order as `existing_paths`.
std::vector<std::string> get_updated_paths(const std::vector<std::string>& existing_paths,
                                           const std::filesystem::path& root_dir,
                                           const std::map<std::string, std::string>& suites);

}  // namespace lumora::run_agent::commands
