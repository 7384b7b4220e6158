// A folder held open: its listing with each entry's own kind, and its files looked at and opened by name.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <string>

#include "platform/files/descriptor.hpp"
#include "platform/files/open_folder.hpp"
#include "support/common/temp_dir.hpp"

namespace {
namespace fs = std::filesystem;
using platform::files::EntryKind;
using platform::files::OpenFolder;

class OpenFolders : public testing::Test {
protected:
    OpenFolders() {
        test_support::write_file(dir_ / "file", "12345");
        test_support::write_file(dir_ / "folder/inner", "x");
        fs::create_symlink("file", dir_ / "file_link");
        fs::create_directory_symlink("folder", dir_ / "folder_link");
        fs::create_symlink("nowhere", dir_ / "dangling_link");
        ::mkfifo((dir_ / "pipe").c_str(), 0600);
    }

    test_support::TempDir dir_;
};

TEST_F(OpenFolders, ListEachEntryOnceAsWhatItIsItselfAndLookThroughLinksAtFiles) {
    OpenFolder folder(dir_.path());
    std::map<std::string, EntryKind> listed;
    while (const auto entry = folder.next()) EXPECT_TRUE(listed.emplace(entry->name, entry->kind).second);
    EXPECT_EQ(listed, (std::map<std::string, EntryKind>{{"file", EntryKind::regular},
                                                        {"folder", EntryKind::folder},
                                                        {"file_link", EntryKind::link},
                                                        {"folder_link", EntryKind::link},
                                                        {"dangling_link", EntryKind::link},
                                                        {"pipe", EntryKind::other}}));
    EXPECT_FALSE(folder.next());

    const struct {
        const char* name;
        bool regular;
        std::uint64_t size;
        bool missing;
    } cases[] = {{"file", true, 5, false},  {"file_link", true, 5, false},     {"folder_link", false, 0, false},
                 {"pipe", false, 0, false}, {"dangling_link", false, 0, true}, {"missing", false, 0, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code error = std::make_error_code(std::errc::io_error);
        const auto facts = folder.file_facts(c.name, error);
        EXPECT_EQ(error == std::errc::no_such_file_or_directory, c.missing);
        EXPECT_EQ(!error, !c.missing);
        EXPECT_EQ(facts.regular, c.regular);
        EXPECT_EQ(facts.size, c.size);
    }

    const int fd = folder.open_for_reading("file_link");
    ASSERT_GE(fd, 0);
    char read[8] = {};
    EXPECT_EQ(platform::files::read_some(fd, read, sizeof read), 5);
    EXPECT_EQ(std::string(read), "12345");
    platform::files::close_file(fd);
    EXPECT_EQ(folder.open_for_reading("missing"), -1);
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(OpenFolders, ASubFolderIsOpenedThroughItsParentAndALinkInItsPlaceIsRefusedButNotOneNamedByTheCaller) {
    const OpenFolder folder(dir_.path());
    OpenFolder inner(folder, "folder");
    EXPECT_EQ(inner.path(), dir_ / "folder");
    const auto entry = inner.next();
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->name, "inner");
    EXPECT_THROW(OpenFolder(folder, "folder_link"), fs::filesystem_error);
    OpenFolder named_through_a_link(dir_ / "folder_link");
    EXPECT_EQ(named_through_a_link.next()->name, "inner");
    EXPECT_THROW(OpenFolder(folder, "file"), fs::filesystem_error);
    EXPECT_THROW(OpenFolder(dir_ / "missing"), fs::filesystem_error);
}

}  // namespace
