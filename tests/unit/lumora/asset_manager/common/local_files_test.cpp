/*
 * Checks the code that relates files on disk to index entries: checksums, path and name rules,
 * writing files, and comparing a folder with its index. An entry carries path, size and checksum,
 * and the comparison sorts paths into added, modified and deleted, which apply_changes then works
 * into the index. The FindChanges fixture supplies one folder and one index that differ in known
 * ways, and its tests add links, pipes or extra rules to them. An index spooled to disk must reach
 * the same findings as one in memory.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <sstream>

#include "lumora/asset_manager/common/checksum.hpp"
#include "lumora/asset_manager/common/directory_name.hpp"
#include "lumora/asset_manager/common/file_tree.hpp"
#include "lumora/asset_manager/common/file_writing.hpp"
#include "lumora/asset_manager/common/index.hpp"
#include "lumora/asset_manager/common/spooled_index.hpp"
#include "support/common/temp_dir.hpp"

namespace lumora::asset_manager {
namespace {

using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

constexpr const char* SHA1_OF_ABC = "a9993e364706816aba3e25717850c26c9cd0d89d";
// The batch test writes this one-letter content into each of its files, so a constant spares
// hashing it there.
constexpr const char* SHA1_OF_X = "11f6ad8ec52a2984abaafd7c3b516503785c2072";

// Builds the entry that a file with this content would have. The content goes to a scratch file
// with a fixed name, so path may hold slashes and need not exist in the tested folder; passing
// other content than the folder holds yields an entry that must differ.
IndexEntry indexed(const std::string& path, const std::string& content) {
    const TempDir scratch;
    write_file(scratch.path() / "f", content);
    return IndexEntry{path, "/v/1/files/" + path, static_cast<std::int64_t>(content.size()),
                      calculate_checksum(scratch.path() / "f")};
}

// Directory walks give no fixed order, so lists that come from a walk are sorted before they are
// compared. Lists in index order are compared as they are.
std::vector<std::string> sorted(std::vector<std::string> paths) {
    std::sort(paths.begin(), paths.end());
    return paths;
}

TEST(Checksum, IsLowercaseSha1OfTheWholeContent) {
    const TempDir dir;
    write_file(dir.path() / "abc", "abc");
    write_file(dir.path() / "empty", "");
    write_file(dir.path() / "big", std::string(10000, 'a'));
    EXPECT_EQ(calculate_checksum(dir.path() / "abc"), SHA1_OF_ABC);
    EXPECT_EQ(calculate_checksum(dir.path() / "empty"), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    // Spans several read chunks, the last one partial.
    EXPECT_EQ(calculate_checksum(dir.path() / "big"), "a080cbda64850abb7b7f67ee875ba068074ff6fe");
    // A missing file is an error for the caller, not the digest of empty content.
    EXPECT_THROW(calculate_checksum(dir.path() / "missing"), std::filesystem::filesystem_error);
}

// The second argument is merely a size seen earlier, as from a directory listing. The values lie
// around the true sizes, 70000 and 3, and include 0, so neither a short nor a long expectation may
// change the digest.
TEST(Checksum, ASizeSeenBeforeNeverCutsTheContentShort) {
    const TempDir dir;
    const std::string content(70000, 'a');  // more than one read
    write_file(dir.path() / "big", content);
    write_file(dir.path() / "small", "abc");
    const std::string whole = calculate_checksum(dir.path() / "big");
    // The file grew, shrank or stayed as it was seen: the digest is always of all its bytes.
    for (const std::uintmax_t seen : {0, 3, 4096, 65536, 69999, 70000, 70001, 200000}) {
        EXPECT_EQ(calculate_checksum(dir.path() / "big", seen), whole) << seen;
    }
    for (const std::uintmax_t seen : {0, 2, 3, 4})
        EXPECT_EQ(calculate_checksum(dir.path() / "small", seen), SHA1_OF_ABC);
}

TEST(LocalPaths, UseForwardSlashesAndTheVersionUrl) {
    const std::filesystem::path base = std::filesystem::path("assets") / "Suite";
    EXPECT_EQ(get_local_path(base / "sub" / "x.txt", base), "sub/x.txt");
    // The trailing slash gives the base an empty last component, which must not count as a folder.
    EXPECT_EQ(get_local_path(base / "x.txt", "assets/Suite/"), "x.txt");
    EXPECT_EQ(get_remote_path("sub/x.txt", "/assets/a/versions/v1"), "/assets/a/versions/v1/files/sub/x.txt");
}

// The two checks differ on purpose. is_legal_directory_name looks for what a platform forbids and
// accepts the empty name; is_plain_folder_entry_name refuses names that are empty, name the folder
// or its parent, or hold a separator.
TEST(DirectoryNames, RejectWhatSomePlatformForbids) {
    for (const char* name : {"a:b", "CON", "LPT9", "dot.", "space ", "a/b", "a\\b", "q?", "star*", "pipe|", "lt<",
                             "gt>", "quote\"", "tab\tname"}) {
        EXPECT_FALSE(is_legal_directory_name(name)) << name;
    }
    // Device names are refused only as the exact upper-case word: "con", "CON.txt" and "COM10" all
    // pass.
    for (const char* name : {"con", "CON.txt", "", "Suite", "my suite", "COM10", "naïve"}) {
        EXPECT_TRUE(is_legal_directory_name(name)) << name;
    }
    for (const char* name : {"", ".", "..", "a/b", "a\\b"}) EXPECT_FALSE(is_plain_folder_entry_name(name)) << name;
    EXPECT_TRUE(is_plain_folder_entry_name("Suite.suite"));
}

TEST(FileWriting, EmptiesAnExistingFileInPlaceAndCreatesAMissingOne) {
    const TempDir dir;
    write_file(dir.path() / "old", "a much longer old content");
    // Owner-only permissions mark the file. Replacing it by a new one instead of emptying it could
    // lose them, which the check below would notice.
    std::filesystem::permissions(dir.path() / "old",
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    {
        // The enclosing block closes the stream, so the bytes have reached the file before
        // read_file opens it. The old content is longer than "new", so leftovers would show.
        std::fstream file = open_file_for_writing(dir.path() / "old");
        file << "new";
    }
    EXPECT_EQ(read_file(dir.path() / "old"), "new");
    EXPECT_EQ(std::filesystem::status(dir.path() / "old").permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    {
        std::fstream file = open_file_for_writing(dir.path() / "fresh", true);
        // The explicit length is needed because the first byte is NUL and would otherwise end the
        // string.
        file << std::string("\0\x01", 2);
    }
    EXPECT_EQ(read_file(dir.path() / "fresh"), std::string("\0\x01", 2));
    // Missing parent folders are not created; opening fails.
    EXPECT_THROW(open_file_for_writing(dir.path() / "no" / "such" / "folder"), std::filesystem::filesystem_error);
}

// The folder holds unchanged, changed, grown, new and ignored files. Tests add to it freely, since
// GoogleTest builds a fresh fixture for each one.
class FindChanges : public ::testing::Test {
protected:
    void SetUp() override {
        for (const auto& [path, content] :
             std::vector<std::pair<std::string, std::string>>{{"same.txt", "same"},
                                                              {"changed.txt", "new!"},
                                                              {"grown.txt", "grown content"},
                                                              {"new.txt", "n"},
                                                              {"sub/new2.txt", "n2"},
                                                              {"sub/same2.txt", "s2"},
                                                              {"Results/indexed.txt", "r"},
                                                              {"Results/unindexed.txt", "r2"},
                                                              {".timestamp", "t"}}) {
            write_file(dir.path() / path, content);
        }
    }

    // same.txt is listed twice, first with a wrong checksum, and the later entry is the one that
    // counts. "SAME" and "same", like "old!" and "new!", have equal sizes, so only the checksum
    // tells them apart; grown.txt already differs by size, 5 bytes against 13.
    Index index() const {
        return Index("Suite", "/v/1",
                     {indexed("same.txt", "SAME"), indexed("gone.txt", "g"), indexed("same.txt", "same"),
                      indexed("changed.txt", "old!"), indexed("grown.txt", "grown"), indexed("sub/same2.txt", "s2"),
                      indexed("Results/indexed.txt", "r"), indexed(".DS_Store", "d")});
    }

    TempDir dir;
};

// An ignored file is treated as absent: Results/indexed.txt exists and matches its entry but is
// reported as deleted, while Results/unindexed.txt and .timestamp are not reported as added.
TEST_F(FindChanges, ComparesAFolderWithItsIndexUnderTheRules) {
    const Changes changes = index().find_changes(dir.path(), qte_suite_ignore_rules());
    EXPECT_EQ(sorted(changes.added), (std::vector<std::string>{"new.txt", "sub/new2.txt"}));
    EXPECT_EQ(sorted(changes.modified_local_paths()), (std::vector<std::string>{"changed.txt", "grown.txt"}));
    // Index order; ignored files count as deleted whether present or not.
    EXPECT_EQ(changes.deleted_local_paths(),
              (std::vector<std::string>{"gone.txt", "Results/indexed.txt", ".DS_Store"}));
    // Modified entries are the index's own.
    EXPECT_EQ(*std::find(changes.modified.begin(), changes.modified.end(), indexed("changed.txt", "old!")),
              indexed("changed.txt", "old!"));
}

TEST_F(FindChanges, AFolderThatMatchesItsIndexHasNoChanges) {
    Index current = index();
    // The changes are computed against the old index before apply_changes alters it. The folder
    // itself serves as the source of the added and modified files, whose new sizes and checksums
    // are read from there.
    current.apply_changes(current.find_changes(dir.path(), qte_suite_ignore_rules()), "/v/2", dir.path());
    EXPECT_EQ(current.find_changes(dir.path(), qte_suite_ignore_rules()), Changes{});
}

// The walk leaves out a folder a rule names as a whole, and the files the rules name one by one, without
// mistaking a sibling whose name begins the same.
TEST_F(FindChanges, RulesTakeOutWholeFoldersAndSingleFiles) {
    write_file(dir.path() / "Results.txt", "x");
    write_file(dir.path() / "sub/Results/deep/r.txt", "x");
    // The first entry has no path, so no file can match it, and it counts as deleted under every
    // rule set below.
    const Index current("Suite", "/v/1",
                        {IndexEntry{std::nullopt, std::nullopt, 0, std::nullopt}, indexed("sub/same2.txt", "s2"),
                         indexed("sub/Results/deep/r.txt", "x"), indexed("same.txt", "same")});
    const struct {
        std::vector<std::string> patterns;
        std::vector<std::string> added;
        std::vector<std::string> deleted;  // "" for the entry without a path
    } cases[] = {
        {{"**"}, {}, {"", "sub/same2.txt", "sub/Results/deep/r.txt", "same.txt"}},
        {{"sub/"},
         {".timestamp", "Results.txt", "Results/indexed.txt", "Results/unindexed.txt", "changed.txt", "grown.txt",
          "new.txt"},
         {"", "sub/same2.txt", "sub/Results/deep/r.txt"}},
        {{"**/Results/", "*.txt", ".timestamp"}, {"sub/new2.txt"}, {"", "sub/Results/deep/r.txt", "same.txt"}},
        {{"sub/*.txt", "Results/unindexed.txt", "*.*"}, {"Results/indexed.txt"}, {"", "sub/same2.txt", "same.txt"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.patterns.front());
        const Changes changes = current.find_changes(dir.path(), IgnoreRules(c.patterns));
        EXPECT_EQ(sorted(changes.added), sorted(c.added));
        EXPECT_EQ(changes.deleted_local_paths(), c.deleted);
        // The indexed files that the rules leave in have their recorded content, so a modified
        // entry here would mean a wrong comparison.
        EXPECT_EQ(changes.modified, std::vector<IndexEntry>{});
    }
}

// A link that leads to a copy of its entry's file passes the comparison and is named apart.
TEST_F(FindChanges, LinksThatPassAreNamedApart) {
    // The two links part ways: alias.txt leads to content equal to its entry and is reported as
    // linked, while stale.txt leads to "new!" against an indexed "old!" and is simply modified.
    std::filesystem::create_symlink("same.txt", dir.path() / "alias.txt");
    std::filesystem::create_symlink("changed.txt", dir.path() / "stale.txt");
    Index current = index();
    current.entries.push_back(indexed("alias.txt", "same"));
    current.entries.push_back(indexed("stale.txt", "old!"));
    const FolderComparison kept = current.compare_folder(dir.path(), qte_suite_ignore_rules());
    EXPECT_EQ(kept.linked, std::vector<IndexEntry>{indexed("alias.txt", "same")});
    EXPECT_EQ(sorted(kept.changes.modified_local_paths()),
              (std::vector<std::string>{"changed.txt", "grown.txt", "stale.txt"}));
    // Naming links apart must not alter the changes themselves.
    EXPECT_EQ(kept.changes, current.find_changes(dir.path(), qte_suite_ignore_rules()));
}

// The folder the caller names may itself be a link: only links inside it are never entered.
TEST_F(FindChanges, AFolderNamedThroughALinkIsComparedAsItself) {
    const TempDir elsewhere;
    std::filesystem::create_directory_symlink(dir.path(), elsewhere.path() / "suite");
    EXPECT_EQ(index().find_changes(elsewhere.path() / "suite", qte_suite_ignore_rules()),
              index().find_changes(dir.path(), qte_suite_ignore_rules()));
}

// Only a regular file (or a link to one) can be a copy of its entry; a link to a folder is compared, never entered,
// and a pipe is never opened.
TEST_F(FindChanges, WhatIsNoRegularFileDiffers) {
    // Three things that are no copy of a file: a link to nothing, a link to a folder and a pipe.
    std::filesystem::create_symlink("nowhere.txt", dir.path() / "dangling.txt");
    std::filesystem::create_directory_symlink("sub", dir.path() / "linked-sub");
    ASSERT_EQ(::mkfifo((dir.path() / "pipe").c_str(), 0600), 0);
    Index current = index();
    // The entries claim empty content, so an empty read must not make one of these paths pass.
    // Opening the pipe for reading would block, as nothing writes to it.
    for (const char* path : {"dangling.txt", "linked-sub", "pipe"}) current.entries.push_back(indexed(path, ""));
    const Changes changes = current.find_changes(dir.path(), qte_suite_ignore_rules());
    EXPECT_EQ(sorted(changes.modified_local_paths()),
              (std::vector<std::string>{"changed.txt", "dangling.txt", "grown.txt", "linked-sub", "pipe"}));
    // The files behind linked-sub would appear here as added a second time if the link were
    // entered.
    EXPECT_EQ(sorted(changes.added), (std::vector<std::string>{"new.txt", "sub/new2.txt"}));
}

// An index spooled to disk finds what the index in memory finds, links, a repeated path and entries without
// a path included; of a repeated path the later entry is compared.
TEST_F(FindChanges, ASpooledIndexFindsTheSameChanges) {
    std::filesystem::create_symlink("same.txt", dir.path() / "alias.txt");
    Index current = index();
    current.entries.push_back(indexed("alias.txt", "same"));
    // Two entries without a path repeat each other just as two equal paths do: one ends up
    // superseded, the other missing.
    current.entries.push_back(IndexEntry{});
    current.entries.push_back(IndexEntry{std::nullopt, std::nullopt, 3, std::nullopt});
    // The spooled index is built from JSON text, so the entries take the round trip through
    // write_json first.
    std::ostringstream text;
    current.write_json(text);
    std::istringstream in(text.str());
    const TempDir spool;
    const SpooledIndex spooled(in, spool.path());
    const SpooledComparison found = spooled.compare_folder(dir.path(), qte_suite_ignore_rules());
    const FolderComparison expected = current.compare_folder(dir.path(), qte_suite_ignore_rules());

    EXPECT_EQ(sorted(found.added), sorted(expected.changes.added));
    // Groups paths by state in reader order, which is index order. An absent path is kept as "",
    // the same form that deleted_local_paths uses.
    std::map<EntryState, std::vector<std::string>> paths_by_state;
    SpooledIndex::Reader reader(spooled);
    while (auto next = reader.next()) {
        // The reader gives each entry with its position, and that position is the subscript into
        // found.states.
        paths_by_state[found.states[next->first]].push_back(next->second.local_path.value_or(""));
    }
    EXPECT_EQ(sorted(paths_by_state[EntryState::modified]), sorted(expected.changes.modified_local_paths()));
    EXPECT_EQ(paths_by_state[EntryState::missing], expected.changes.deleted_local_paths());
    EXPECT_EQ(paths_by_state[EntryState::linked], (std::vector<std::string>{"alias.txt"}));
    // The earlier same.txt entry, the one with the wrong checksum, is set aside without being
    // compared.
    EXPECT_EQ(paths_by_state[EntryState::superseded], (std::vector<std::string>{"same.txt", ""}));
    EXPECT_EQ(paths_by_state[EntryState::same], (std::vector<std::string>{"same.txt", "sub/same2.txt"}));
}

// More files than one batch of comparisons, in more folders than one batch keeps open, and records of a spooled
// index over many blocks of its file, looked up out of their order: every changed one is found, whichever batch
// or block it falls in.
TEST(FindChangesOfManyFiles, EveryBatchIsCompared) {
    // The 4200 files are spread over 300 folders with 14 files each, and neighbours in the index
    // lie in different folders.
    const TempDir dir;
    Index index("Suite", "/v/1", {});
    std::vector<std::string> changed;
    for (int i = 0; i < 4200; ++i) {
        const std::string path = "d" + std::to_string(i % 300) + "/f" + std::to_string(i);
        write_file(dir.path() / path, "x");
        // Marks i = 7, 57, 107 and so on up to 4157, 84 files in all, so differences are spread
        // over the whole index.
        const bool differs = i % 50 == 7;
        if (differs) changed.push_back(path);
        // The size is right in each entry, so a changed file can be found only by computing its
        // checksum; "other" is no possible digest.
        index.entries.push_back(IndexEntry{path, std::nullopt, 1, differs ? "other" : SHA1_OF_X});
    }
    const Changes changes = index.find_changes(dir.path(), IgnoreRules{});
    EXPECT_EQ(sorted(changes.modified_local_paths()), sorted(changed));
    EXPECT_TRUE(changes.added.empty());
    EXPECT_TRUE(changes.deleted.empty());

    std::ostringstream text;
    index.write_json(text);
    std::istringstream in(text.str());
    const TempDir spool;
    const SpooledIndex spooled(in, spool.path());
    const SpooledComparison found = spooled.compare_folder(dir.path(), IgnoreRules{});
    std::vector<std::string> modified;
    // States line up with the entries as written to the JSON text, so the position also finds the
    // path in the index in memory.
    for (std::size_t i = 0; i < found.states.size(); ++i) {
        if (found.states[i] == EntryState::modified) modified.push_back(*index.entries[i].local_path);
        EXPECT_NE(found.states[i], EntryState::missing) << *index.entries[i].local_path;
    }
    EXPECT_EQ(sorted(modified), sorted(changed));
    EXPECT_TRUE(found.added.empty());
}

TEST_F(FindChanges, FileSystemErrorsReachTheCaller) {
    // A folder that does not exist is an error, not an empty folder; otherwise every entry would
    // be reported as deleted.
    EXPECT_THROW(index().find_changes(dir.path() / "missing", IgnoreRules{}), std::filesystem::filesystem_error);
}

// The source folder holds only the changed files, as a.txt shows: it is not there, so its entry
// must be carried over untouched, including its remote path under /v/1. Added and modified entries
// are rebuilt with the new version URL and stand before it, and c.txt disappears.
TEST(ApplyChanges, PutsNewEntriesFirstAndDropsDeletedOnes) {
    const TempDir changes_dir;
    write_file(changes_dir.path() / "n.txt", "abc");
    write_file(changes_dir.path() / "sub/b.txt", "bb");
    Index index("Suite", "/v/1", {indexed("a.txt", "a"), indexed("sub/b.txt", "b"), indexed("c.txt", "c")});
    // The modified entry still describes the old one-byte content "b"; the size of 2 expected
    // below has to come from the file in changes_dir.
    const Changes changes{{"n.txt"}, {indexed("c.txt", "c")}, {indexed("sub/b.txt", "b")}};

    index.apply_changes(changes, "/v/2", changes_dir.path());

    EXPECT_EQ(index.version_url, "/v/2");
    ASSERT_EQ(index.entries.size(), 3U);
    EXPECT_EQ(index.entries[0], (IndexEntry{"n.txt", "/v/2/files/n.txt", 3, SHA1_OF_ABC}));
    EXPECT_EQ(index.entries[1].local_path, "sub/b.txt");
    EXPECT_EQ(index.entries[1].remote_path, "/v/2/files/sub/b.txt");
    EXPECT_EQ(index.entries[1].size, 2);
    EXPECT_EQ(index.entries[2], indexed("a.txt", "a"));
}

}  // namespace
}  // namespace lumora::asset_manager
