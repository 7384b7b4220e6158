/*
 * Checks the ignore rules from their text form to the files they select. Text is read into a set
 * of patterns, patterns are written back as sorted lines, single path components are matched
 * against globs, and whole rule sets are applied to folders on disk. The same rules answer in two
 * ways, by walking a folder and by judging a path alone, and the tests hold both to one result.
 * The pattern ".zev/" belongs to every rule set here, even an empty one.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "lumora/asset_manager/common/file_tree.hpp"
#include "lumora/asset_manager/common/glob_match.hpp"
#include "lumora/asset_manager/common/ignore_rules.hpp"
#include "platform/text/utf8.hpp"
#include "support/common/temp_dir.hpp"

namespace lumora::asset_manager {
namespace {

using test_support::TempDir;
using test_support::write_file;

// The result is a set, so the order and repetition of lines in the text do not show.
std::set<std::string> read_patterns(const std::string& text) {
    std::istringstream in(text);
    return read_zev_ignore(in).patterns();
}

// The writer puts line breaks between patterns and none after the last, so the expected texts end
// without one.
std::string written(const IgnoreRules& rules) {
    std::ostringstream out;
    write_zev_ignore(rules, out);
    return out.str();
}

// Local paths of a set of full paths beneath `folder`.
std::set<std::string> local(const std::set<std::filesystem::path>& paths, const std::filesystem::path& folder) {
    std::set<std::string> result;
    for (const auto& path : paths) result.insert(get_local_path(path, folder));
    return result;
}

// Returns paths relative to the folder, so expectations do not depend on where the TempDir lies.
std::set<std::string> ignored(const std::vector<std::string>& patterns, const std::filesystem::path& folder) {
    return local(IgnoreRules(patterns).get_ignored_files(folder), folder);
}

// A hash starts a comment only in the first column: "#Results/" is dropped, while "  # note" is
// trimmed to the pattern "# note". CR LF must count as one break, and trimming touches only the
// ends of a line.
TEST(IgnoreFileReader, ReadsEveryLineFormOfTheFormat) {
    const struct {
        const char* name;
        std::string text;
        std::set<std::string> patterns;
    } cases[] = {
        {"comment, indented hash, blank line", "#Results/\n  # note\n\n", {"# note", ".zev/"}},
        {"LF, CR LF and CR", "a\r\nb\rc\nd", {"a", "b", "c", "d", ".zev/"}},
        {"Unicode line breaks",
         "a\u2028b\vc\fd\x1c"
         "e\u0085f\u2029g",
         {"a", "b", "c", "d", "e", "f", "g", ".zev/"}},
        {"surrounding whitespace, also Unicode", "  spaced \t\n\u3000wide\u00a0\n", {"spaced", "wide", ".zev/"}},
        {"duplicates collapse", "x\nx\n.zev/", {"x", ".zev/"}},
        {"empty file", "", {".zev/"}},
        {"inner spaces stay", "my file.txt", {"my file.txt", ".zev/"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read_patterns(c.text), c.patterns);
    }
    // One undecodable line fails the whole read, although the line before it is valid.
    EXPECT_THROW(read_patterns("ok\n\xff\xfe"), platform::text::Utf8Error);
}

TEST(IgnoreFileWriter, WritesSortedLinesAndReadsBackTheSameSet) {
    // Patterns sort by byte value: '*' (0x2A) comes before '.' (0x2E), and that before 'R' (0x52).
    EXPECT_EQ(written(qte_suite_ignore_rules()), "*.suite/Results/\n.DS_Store\n.timestamp\n.zev/\nResults/");
    EXPECT_EQ(written(IgnoreRules(std::vector<std::string>{})), ".zev/");
    for (const IgnoreRules& rules : {qte_suite_ignore_rules(), IgnoreRules{}, IgnoreRules{"b", "a", "ü*"}}) {
        EXPECT_EQ(read_patterns(written(rules)), rules.patterns());
    }
    EXPECT_EQ(to_string(IgnoreRules{}), "IgnoreRules<1 pattern>");
    EXPECT_EQ(to_string(qte_suite_ignore_rules()), "IgnoreRules<5 patterns>");
}

// Some rows are easy to break. In "a*b*c" against "aXbYbc" the second star must stretch over "Yb"
// and not stop at the first b. "?" takes one character, not one byte, as "ä" shows. A "]" right
// after "[" or "[!" is a literal member, a reversed range matches nothing, and an unclosed "["
// stands for itself.
TEST(GlobComponent, MatchesLikeShellWildcards) {
    const struct {
        const char* pattern;
        const char* name;
        bool matches;
    } cases[] = {
        {"*", "", true},
        {"*", ".hidden", true},
        {"*.suite", "X.suite", true},
        {"*.suite", "X.suites", false},
        {"a*b*c", "aXbYbc", true},
        {"a*b*c", "aXbY", false},
        {"?", "ä", true},
        {"?", "ab", false},
        {"[ab]c", "bc", true},
        {"[!ab]c", "bc", false},
        {"[!ab]c", "xc", true},
        {"[a-c]", "b", true},
        {"[c-a]", "b", false},
        {"[]]", "]", true},
        {"[!]]", "a", true},
        {"[", "[", true},
        {"a[b", "a[b", true},
        {"Results", "results", false},
        {"x.txt", "x.txt", true},
        {"x.txt", "xatxt", false},
    };
    for (const auto& c : cases) {
        // The last argument asks for case-sensitive matching; with false, as below, letter case is
        // ignored in plain text and in ranges.
        EXPECT_EQ(match_glob_component(c.pattern, c.name, true), c.matches) << c.pattern << " vs " << c.name;
    }
    EXPECT_TRUE(match_glob_component("Results", "results", false));
    EXPECT_TRUE(match_glob_component("[A-C]x", "bX", false));
}

// A pattern without "**" starts at the asset folder, so ".DS_Store" takes the top file and leaves
// sub/.DS_Store.
TEST(IgnoredFiles, BuiltInSuiteRulesAreAnchoredAtTheAssetFolder) {
    const TempDir dir;
    for (const char* file :
         {".DS_Store", "sub/.DS_Store", "Results/r.txt", "Results/deep/r2.txt", "X.suite/Results/x.txt",
          "a/X.suite/Results/y.txt", "X.suite/keep.txt", ".zev/index.json", ".timestamp"}) {
        write_file(dir.path() / file, "content");
    }
    EXPECT_EQ(local(qte_suite_ignore_rules().get_ignored_files(dir.path()), dir.path()),
              (std::set<std::string>{".DS_Store", "Results/r.txt", "Results/deep/r2.txt", "X.suite/Results/x.txt",
                                     ".zev/index.json", ".timestamp"}));

    // Noticed files are the complement: of the nine files written, six are ignored and these three
    // remain.
    const std::vector<std::string> noticed = qte_suite_ignore_rules().get_noticed_files(dir.path());
    EXPECT_EQ(std::set<std::string>(noticed.begin(), noticed.end()), (std::set<std::string>{"sub/.DS_Store", "a/X.suite/Results/y.txt", "X.suite/keep.txt"}));
}

// The path-only answer (for files that may not exist yet) agrees with the walk of the disk.
void expect_excludes_agrees(const IgnoreRules& rules, const std::vector<std::string>& files,
                            const std::set<std::string>& ignored_on_disk) {
    for (const std::string& file : files) {
        EXPECT_EQ(rules.excludes(file), ignored_on_disk.contains(file)) << file;
    }
}

TEST(IgnoredFiles, PatternFormsSelectTheRightFiles) {
    const TempDir dir;
    const std::vector<std::string> files = {
        "build",    "top.log",    "a/mid.log",       "a/b/deep.log",          "docs/x/y.md",
        "keep.txt", "a/keep.txt", "Results/run.log", "S.suite/Results/r.txt", "x/S.suite/Results/r.txt"};
    for (const std::string& file : files) write_file(dir.path() / file, "content");
    const struct {
        std::vector<std::string> patterns;
        std::set<std::string> ignored;
    } cases[] = {
        {{"build/"}, {}},
        {{"build"}, {"build"}},
        {{"*.log"}, {"top.log"}},
        {{"**/*.log"}, {"top.log", "a/mid.log", "a/b/deep.log", "Results/run.log"}},
        {{"a/**/*.log"}, {"a/mid.log", "a/b/deep.log"}},
        {{"docs/**"}, {"docs/x/y.md"}},
        {{"a/"}, {"a/mid.log", "a/b/deep.log", "a/keep.txt"}},
        {{"/build", "../build", "a//keep.txt"}, {"build", "a/keep.txt"}},
        {{"?eep.txt", "[d]ocs/"}, {"keep.txt", "docs/x/y.md"}},
        {{"Results/", "*.suite/Results/"}, {"Results/run.log", "S.suite/Results/r.txt"}},
        {{"**"},
         {"a/mid.log", "a/b/deep.log", "docs/x/y.md", "a/keep.txt", "Results/run.log", "S.suite/Results/r.txt",
          "x/S.suite/Results/r.txt", "build", "top.log", "keep.txt"}},
        {{"**/Results/"}, {"Results/run.log", "S.suite/Results/r.txt", "x/S.suite/Results/r.txt"}},
        {{"a/*"}, {"a/mid.log", "a/keep.txt", "a/b/deep.log"}},
        {{"a/*/"}, {"a/b/deep.log"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.patterns.front());
        EXPECT_EQ(ignored(c.patterns, dir.path()), c.ignored);
        expect_excludes_agrees(IgnoreRules(c.patterns), files, c.ignored);
    }
    // Judged by path alone, ".zev" is taken as a file, which a folder pattern does not match; a
    // path beneath it is excluded.
    EXPECT_TRUE(IgnoreRules{}.excludes(".zev/index.json"));
    EXPECT_FALSE(IgnoreRules{}.excludes(".zev"));
}

TEST(IgnoredFiles, LinksToFoldersAreNeverEntered) {
    const TempDir dir;
    write_file(dir.path() / "real/file.txt", "content");
    // This link points back at its own folder, so a walk that entered it would find real/loop/loop
    // and so on.
    std::filesystem::create_directory_symlink(".", dir.path() / "real/loop");
    std::filesystem::create_directory_symlink(dir.path() / "real", dir.path() / "alias");

    EXPECT_EQ(ignored({"**/*.txt"}, dir.path()), std::set<std::string>{"real/file.txt"});
    // A link that a folder pattern names is ignored itself, as the entry the walk yields.
    EXPECT_EQ(ignored({"alias/"}, dir.path()), std::set<std::string>{"alias"});
    EXPECT_EQ(ignored({"real/"}, dir.path()), (std::set<std::string>{"real/file.txt", "real/loop"}));

    // scantree yields files and links but not the plain folder "real" itself. The alias appears
    // once, with nothing from behind it.
    std::set<std::string> walked;
    for (const auto& entry : scantree(dir.path())) walked.insert(get_local_path(entry.path(), dir.path()));
    EXPECT_EQ(walked, (std::set<std::string>{"real/file.txt", "real/loop", "alias"}));
}

}  // namespace
}  // namespace lumora::asset_manager
