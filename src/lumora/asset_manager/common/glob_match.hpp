#pragma once
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files/path_syntax.hpp"

namespace lumora::asset_manager {

using platform::files::PATHS_CASE_SENSITIVE;

// Whether one path component matches one glob component: "*" any run of characters, "?" one character,
// "[...]" one character of the set (ranges "a-z"; "]" first is a member), "[!...]" one outside it; an
// unclosed "[" is literal. Names beginning with "." are matched like any other.
bool match_glob_component(std::string_view pattern, std::string_view name, bool case_sensitive = PATHS_CASE_SENSITIVE);

// The entries beneath `folder` that the relative glob `pattern` names. The pattern is split at "/" (and
// "\" on Windows) and anchored at the folder; empty components are dropped, so it can never name anything
// outside. A whole component "**" matches any number of folders, none included; a trailing separator
// restricts the matches to folders. Links to folders are never entered (they may match, as entries).
std::vector<std::filesystem::directory_entry> find_glob_matches(const std::filesystem::path& folder,
                                                                std::string_view pattern,
                                                                bool case_sensitive = PATHS_CASE_SENSITIVE);

// Whether `pattern`, matched as find_glob_matches would on the disk, names the file whose relative path
// has these components (all but the last are folders) or one of the folders it lies in. Needs no disk, so
// it also answers for a file that is not there yet.
bool glob_covers_path(std::string_view pattern, const std::vector<std::string>& components,
                      bool case_sensitive = PATHS_CASE_SENSITIVE);

}  // namespace lumora::asset_manager
