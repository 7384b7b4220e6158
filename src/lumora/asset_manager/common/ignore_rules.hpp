#pragma once
#include <filesystem>
#include <initializer_list>
#include <iosfwd>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace lumora::asset_manager {

// The bookkeeping folder's pattern, part of every rule set.
inline constexpr std::string_view ZEV_DIR_PATTERN = ".zev/";

// What a rule set excludes beneath one folder, by local path: whole folders ("" for the folder itself), whose
// entries a walk need not read, and single entries.
struct IgnoredPaths {
    std::unordered_set<std::string> folders;
    std::unordered_set<std::string> files;
};

// A set of glob patterns, relative to an asset folder, naming what is never uploaded or indexed.
class IgnoreRules {
public:
    // Always holds ".zev/" besides the given patterns.
    IgnoreRules(std::initializer_list<std::string> patterns = {});
    explicit IgnoreRules(const std::vector<std::string>& patterns);

    const std::set<std::string>& patterns() const { return patterns_; }

    // Every file beneath `folder` (full paths as the walk builds them) that a pattern excludes: a
    // matching file, or any file at any depth beneath a matching folder.
    std::set<std::filesystem::path> get_ignored_files(const std::filesystem::path& folder) const;
    // The same matches, each read once: a matching real folder stands for every file beneath it.
    IgnoredPaths get_ignored_paths(const std::filesystem::path& folder) const;

    // Whether a pattern excludes the file at `relative_path` (relative to the asset folder, normalised)
    // or a folder it lies in, whether or not the file exists.
    bool excludes(const std::filesystem::path& relative_path) const;

    // The local paths of every regular file or link to a file beneath `folder`, in walk order, that is not
    // ignored.
    std::vector<std::string> get_noticed_files(const std::filesystem::path& folder) const;

    friend bool operator==(const IgnoreRules&, const IgnoreRules&) = default;

private:
    // Calls `found(match)` for every entry beneath `folder` that a pattern names.
    template <class Found>
    void for_each_match(const std::filesystem::path& folder, Found&& found) const;

    std::set<std::string> patterns_;
};

// "IgnoreRules<N patterns>" ("pattern" when N is 1).
std::string to_string(const IgnoreRules& rules);

// The built-in rules of engine suites: "Results/", ".DS_Store", ".timestamp", "*.suite/Results/".
const IgnoreRules& qte_suite_ignore_rules();

// Reads the ignore-rules file format: UTF-8 lines split at every Unicode line break; blank lines and lines
// whose first character is "#" skipped; the rest trimmed. Utf8Error when the text is not UTF-8.
IgnoreRules read_zev_ignore(std::istream& in);

// Writes the patterns sorted by character code, one per line, no line break after the last. A text-mode
// stream turns the line breaks into the platform's.
void write_zev_ignore(const IgnoreRules& rules, std::ostream& out);

}  // namespace lumora::asset_manager
