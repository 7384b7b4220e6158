/*
 * Keeps a sorted set of glob patterns and works out which files of an asset folder they exclude.
 * The queries on a folder expand every pattern on disk through for_each_match and gather the
 * results in sets, so overlapping patterns do no harm; excludes() compares text alone. The reader
 * and writer at the end convert the set from and to its text form.
 */
#include "lumora/asset_manager/common/ignore_rules.hpp"

#include <istream>
#include <iterator>
#include <ostream>

#include "lumora/asset_manager/common/file_tree.hpp"
#include "lumora/asset_manager/common/glob_match.hpp"
#include "lumora/asset_manager/common/unicode_text.hpp"
#include "platform/system/utf8_path.hpp"
#include "platform/text/utf8.hpp"

namespace lumora::asset_manager {
using platform::system::path_to_utf8;

IgnoreRules::IgnoreRules(std::initializer_list<std::string> patterns) : patterns_(patterns) {
    // The set absorbs the duplicate when the caller already listed this pattern, as happens when a
    // written rule set is read back.
    patterns_.emplace(ZEV_DIR_PATTERN);
}

IgnoreRules::IgnoreRules(const std::vector<std::string>& patterns) : patterns_(patterns.begin(), patterns.end()) {
    patterns_.emplace(ZEV_DIR_PATTERN);
}

template <class Found>
void IgnoreRules::for_each_match(const std::filesystem::path& folder, Found&& found) const {
    for (const std::string& pattern : patterns_) {
        for (const auto& match : find_glob_matches(folder, pattern)) found(match);
    }
}

std::set<std::filesystem::path> IgnoreRules::get_ignored_files(const std::filesystem::path& folder) const {
    std::set<std::filesystem::path> ignored;
    for_each_match(folder, [&](const std::filesystem::directory_entry& match) {
        // Whatever is not a real folder, a link to a folder included, is recorded as itself and
        // not expanded.
        if (!is_real_directory(match)) {
            ignored.insert(match.path());
            return;
        }
        for (const auto& entry : scantree(match.path())) ignored.insert(entry.path());
    });
    return ignored;
}

IgnoredPaths IgnoreRules::get_ignored_paths(const std::filesystem::path& folder) const {
    IgnoredPaths ignored;
    for_each_match(folder, [&](const std::filesystem::directory_entry& match) {
        // "**" names the folder itself, whose relative form would be ".".
        std::string local_path = match.path() == folder ? "" : get_local_path(match.path(), folder);
        if (is_real_directory(match)) {
            ignored.folders.insert(std::move(local_path));
        } else {
            ignored.files.insert(std::move(local_path));
        }
    });
    return ignored;
}

// Purely textual, so "." or ".." components are not resolved. An empty path has no components and
// is never excluded.
bool IgnoreRules::excludes(const std::filesystem::path& relative_path) const {
    std::vector<std::string> components;
    for (const auto& component : relative_path) components.push_back(path_to_utf8(component));
    for (const std::string& pattern : patterns_) {
        if (glob_covers_path(pattern, components)) return true;
    }
    return false;
}

std::vector<std::string> IgnoreRules::get_noticed_files(const std::filesystem::path& folder) const {
    const IgnoredPaths ignored = get_ignored_paths(folder);
    std::vector<std::string> noticed;
    walk_tree(
        folder, [&](const std::string& local_path) { return !ignored.folders.contains(local_path); },
        [&](const std::filesystem::directory_entry& entry, const std::string& local_path) {
            // is_regular_file() follows links: a link to a file is kept, while a dangling link or
            // one to a folder is left out.
            if (entry.is_regular_file() && !ignored.files.contains(local_path)) noticed.push_back(local_path);
        });
    return noticed;
}

// The count includes the built-in pattern, so rules made from no patterns print as "IgnoreRules<1
// pattern>".
std::string to_string(const IgnoreRules& rules) {
    const std::size_t count = rules.patterns().size();
    return "IgnoreRules<" + std::to_string(count) + " pattern" + (count == 1 ? "" : "s") + ">";
}

// Patterns are anchored at the asset folder, so "Results/" reaches only a top-level folder; the
// last pattern adds those directly inside a top-level "x.suite".
const IgnoreRules& qte_suite_ignore_rules() {
    static const IgnoreRules rules{"Results/", ".DS_Store", ".timestamp", "*.suite/Results/"};
    return rules;
}

IgnoreRules read_zev_ignore(std::istream& in) {
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<std::string> patterns;
    const std::u32string text =
        platform::text::decode_utf8(bytes, platform::text::Invalid::fail, "the ignore-rules file");
    for (const std::u32string& line : split_unicode_lines(text)) {
        const std::u32string pattern(platform::text::trim(std::u32string_view(line)));
        // The "#" test looks at the untrimmed line, so an indented "#" starts a pattern. Testing
        // for an empty pattern first guarantees that line.front() has a character to read.
        if (pattern.empty() || line.front() == U'#') continue;
        patterns.push_back(platform::text::encode_utf8(pattern));
    }
    return IgnoreRules(patterns);
}

void write_zev_ignore(const IgnoreRules& rules, std::ostream& out) {
    const char* separator = "";
    for (const std::string& pattern : rules.patterns()) {
        out << separator << pattern;
        separator = "\n";
    }
}

}  // namespace lumora::asset_manager
