// The upload archives of asset authoring, read back with libarchive.
#include <archive.h>
#include <archive_entry.h>

#include <clocale>
#include <cstdint>
#include <type_traits>
#include <locale.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lumora/asset_manager/client/asset_manager.hpp"
#include "lumora/asset_manager/client/tar_archive.hpp"
#include "lumora/asset_manager/common/exceptions.hpp"
#include "support/common/temp_dir.hpp"

namespace {
namespace am = lumora::asset_manager;
namespace fs = std::filesystem;
using am::AssetManager;
using test_support::TempDir;
using test_support::write_file;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAreArray;

// One archive entry as read back; regular_file is false for entries such as folders and symbolic
// links.
struct Member {
    std::string path;
    std::string content;
    bool regular_file;
};

// Reads the whole archive into memory in stored order, so callers can check order as well as
// content. An archive that cannot be opened throws; the list ends at the first header that does
// not return ARCHIVE_OK, which includes the normal end of the archive.
std::vector<Member> members_of(const fs::path& archive_path) {
    // libarchive hands out non-ASCII names only under a UTF-8 character set.
    const std::unique_ptr<std::remove_pointer_t<locale_t>, decltype(&freelocale)> utf8(
        newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr), freelocale);
    // uselocale changes the calling thread only. Locals are destroyed in reverse order, so restore
    // switches back to the previous locale before utf8 frees the one in use; swapping the two
    // declarations would free a locale that is still active.
    const locale_t previous = uselocale(utf8.get());
    const std::unique_ptr<std::remove_pointer_t<locale_t>, decltype(&uselocale)> restore(previous, uselocale);
    std::unique_ptr<archive, decltype(&archive_read_free)> reader(archive_read_new(), archive_read_free);
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_format_tar(reader.get());
    if (archive_read_open_filename(reader.get(), archive_path.c_str(), 10240) != ARCHIVE_OK) {
        throw std::runtime_error(std::string("cannot read the archive: ") + archive_error_string(reader.get()));
    }
    std::vector<Member> members;
    archive_entry* entry = nullptr;
    while (archive_read_next_header(reader.get(), &entry) == ARCHIVE_OK) {
        // libarchive reuses the entry for the next header, so path and type are copied out here.
        Member member{archive_entry_pathname_utf8(entry), "", archive_entry_filetype(entry) == AE_IFREG};
        char buffer[4096];
        // archive_read_data returns the bytes read, 0 at the end of the entry and a negative value
        // on failure; both of the latter end the loop.
        for (la_ssize_t n; (n = archive_read_data(reader.get(), buffer, sizeof buffer)) > 0;)
            member.content.append(buffer, n);
        members.push_back(std::move(member));
    }
    return members;
}

std::vector<std::string> paths_of(const std::vector<Member>& members) {
    std::vector<std::string> paths;
    for (const Member& member : members) paths.push_back(member.path);
    return paths;
}

TEST(CreateTar, SuiteFolderArchivesWhatTheDefaultRulesNoticeUnderTheFoldersName) {
    const TempDir dir;
    const fs::path suite = dir / "My Suite.suite";
    // The default rules are anchored at the suite folder: X.suite/Results/ is left out, while
    // a/X.suite/Results/ and sub/.DS_Store lie one level deeper and are kept. The names with a
    // space and a non-ASCII letter must survive the round trip.
    for (const std::string path : {"Results/r.txt", "X.suite/Results/r.txt", "a/X.suite/Results/kept.txt", ".DS_Store",
                                   ".timestamp", "sub/.DS_Store", "Scripts/run \xc3\xa9.script", ".zev/index.json"}) {
        write_file(suite / path, "content of " + path);
    }
    AssetManager::_ensure_zev_dir(suite);
    // The rules are stored before the tar is made, which is why .zevignore is an expected member.
    // The archive itself is written beneath .zev, which the rules exclude, so it does not take
    // itself in.
    AssetManager::_store_ignore_rules(suite, am::qte_suite_ignore_rules());
    AssetManager::_create_tar(suite, am::qte_suite_ignore_rules());

    const fs::path archive_path = AssetManager::_get_tar_path(suite);
    EXPECT_EQ(archive_path, suite / ".zev" / "My Suite.suite.tar.gz");
    const std::vector<Member> members = members_of(archive_path);
    EXPECT_THAT(paths_of(members), UnorderedElementsAreArray({"a/X.suite/Results/kept.txt", "sub/.DS_Store",
                                                              "Scripts/run \xc3\xa9.script", ".zevignore"}));
    for (const Member& member : members) {
        EXPECT_TRUE(member.regular_file) << member.path;
        // The content of .zevignore comes from the rules and not from the loop above.
        if (member.path != ".zevignore") {
            EXPECT_EQ(member.content, "content of " + member.path);
        }
    }
}

// The lists are deliberately unsorted, so a sorted archive would fail. gone.txt does not exist on
// disk: an attempt to archive the deleted entries would show up.
TEST(CreateChangesTar, HoldsTheAddedThenTheModifiedFilesInOrderAndNothingElse) {
    const TempDir dir;
    for (const std::string path : {"b.txt", "a.txt", "m2.txt", "m1.txt", "untouched.txt"}) write_file(dir / path, path);
    am::Changes changes;
    changes.added = {"b.txt", "a.txt"};
    changes.modified = {am::IndexEntry::from_json({{"local_path", "m2.txt"}}),
                        am::IndexEntry::from_json({{"local_path", "m1.txt"}})};
    changes.deleted = {am::IndexEntry::from_json({{"local_path", "gone.txt"}})};
    AssetManager::_ensure_zev_dir(dir.path());
    AssetManager::_create_changes_tar(dir.path(), changes);
    EXPECT_THAT(paths_of(members_of(AssetManager::_get_tar_path(dir.path()))),
                ElementsAre("b.txt", "a.txt", "m2.txt", "m1.txt"));

    // The same archive path is written again, so this also shows that the earlier four members are
    // replaced. No changes still give a readable archive.
    AssetManager::_create_changes_tar(dir.path(), am::Changes{});
    EXPECT_TRUE(members_of(AssetManager::_get_tar_path(dir.path())).empty());
}

TEST(WriteTarGz, ArchivesLinksInsideTheFolderAsFilesAndRefusesLinksOutOfItAndBookkeeping) {
    const TempDir dir;
    const fs::path folder = dir / "Asset";
    write_file(folder / "real.txt", "real");
    write_file(dir / "secret.txt", "outside");
    fs::create_symlink("real.txt", folder / "inside-link");
    fs::create_symlink(dir / "secret.txt", folder / "outside-link");
    // This link leads to the parent of the asset folder, so "up/secret.txt" looks like a path
    // inside but reaches a file outside through a middle component.
    fs::create_symlink("..", folder / "up");
    write_file(folder / ".zev" / "index.json", "{}");
    fs::create_symlink(".zev/index.json", folder / "index-link");
    // "deep/.." is the link target's parent, outside: not the asset folder that the path's lexical form names.
    write_file(dir / "other" / "real.txt", "outside");
    fs::create_directories(dir / "other" / "sub");
    fs::create_symlink(dir / "other" / "sub", folder / "deep");
    const fs::path archive_path = dir / "out.tar.gz";

    // The link is stored as a regular file with the content of its target, so unpacking needs no
    // link.
    am::write_tar_gz(archive_path, folder, {"inside-link"});
    const std::vector<Member> members = members_of(archive_path);
    ASSERT_EQ(members.size(), 1u);
    EXPECT_TRUE(members[0].regular_file);
    EXPECT_EQ(members[0].content, "real");
    // The gzip stream ends the file: its last four bytes give the size of the whole tar, not padding zeros.
    const std::string bytes = test_support::read_file(archive_path);
    ASSERT_GE(bytes.size(), 4u);
    std::uint32_t tar_size = 0;
    // Puts the little-endian gzip size field together, lowest byte first: bytes 00 28 00 00 give
    // 0x28 << 8, which is 10240, or 20 tar blocks of 512 bytes.
    for (std::size_t i = 0; i < 4; ++i) tar_size |= std::uint32_t(std::uint8_t(bytes[bytes.size() - 4 + i])) << (8 * i);
    EXPECT_GT(tar_size, 0u);
    EXPECT_EQ(tar_size % 512, 0u);

    // Covers direct links, links in the middle of a path, other spellings of the bookkeeping path
    // and a link into .zev. Either refusal text will do, as the order of the two checks is not
    // fixed here.
    for (const std::string refused : {"outside-link", "up/secret.txt", ".zev/index.json", "./.zev//index.json",
                                      "index-link", "up", "deep/../real.txt"}) {
        try {
            am::write_tar_gz(archive_path, folder, {refused});
            ADD_FAILURE() << refused << " was archived";
        } catch (const am::AssetManagerException& error) {
            EXPECT_THAT(error.what(), ::testing::AnyOf(HasSubstr("outside the asset folder"), HasSubstr("bookkeeping")))
                << refused;
        }
    }
    // The system finds no file there, whatever the lexical form says.
    EXPECT_ANY_THROW(am::write_tar_gz(archive_path, folder, {"missing/../real.txt"}));
}

}  // namespace
