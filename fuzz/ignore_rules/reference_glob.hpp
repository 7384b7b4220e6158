#pragma once
#include <string>
#include <vector>

// A deliberately plain matcher written from the ignore-rule rules, to check the real one against:
// "*" any run of characters (none included), "?" one character, "[...]" one character of the set (ranges
// "a-z", a "]" right after the opening is a member), "[!...]" one character outside it, and a "[" that is
// never closed is an ordinary character. Exhaustive search with a memo, so it is slow but obviously right.
namespace zat_fuzz {

bool reference_component_match(const std::u32string& pattern, const std::u32string& name);

// A file beneath the asset folder, as the reference sees it.
struct ReferencePath {
    std::vector<std::u32string> components;
    // For each k in 0..components.size(): whether the entry named by the first k components is a real
    // folder (the root always is), and whether it is a folder when links are followed.
    std::vector<bool> real_folder;
    std::vector<bool> folder_when_followed;
};

// Whether the file `path` (its last component is the file) is excluded by the pattern: the pattern's
// components (split at "/", empty ones dropped, "**" any number of folders) name the file itself or one of
// the folders above it; a pattern ending in "/" names folders only.
bool reference_excludes(const std::string& pattern, const ReferencePath& path);

}  // namespace zat_fuzz
