// The agent's own folders and files: created for it alone (and, for folders, the package's group).
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "platform/files/descriptor.hpp"
#include "platform/files/private_folders.hpp"
#include "support/common/temp_dir.hpp"

namespace {
namespace fs = std::filesystem;
using fs::perms;

// Runs the test with a umask that would otherwise let every user read.
class PrivateFiles : public testing::Test {
protected:
    PrivateFiles() : umask_(::umask(022)) {}
    ~PrivateFiles() override { ::umask(umask_); }

    test_support::TempDir dir_;

private:
    mode_t umask_;
};

constexpr perms FOLDER_MODE = perms::owner_all | perms::group_read | perms::group_exec;

TEST_F(PrivateFiles, MissingFoldersAreMadeForTheOwnerAndGroupAndExistingOnesStayAsTheyAre) {
    fs::create_directory(dir_ / "kept");
    fs::permissions(dir_ / "kept", perms::owner_all | perms::others_read | perms::others_exec);
    platform::files::create_private_folders(dir_ / "kept/suites/env/space");

    EXPECT_EQ(fs::status(dir_ / "kept").permissions(), perms::owner_all | perms::others_read | perms::others_exec);
    for (const char* made : {"kept/suites", "kept/suites/env", "kept/suites/env/space"}) {
        EXPECT_EQ(fs::status(dir_ / made).permissions(), FOLDER_MODE) << made;
    }
    platform::files::create_private_folders(dir_ / "kept/suites/env/space");  // nothing left to do
}

TEST_F(PrivateFiles, AFolderThatCannotBeMadeIsNamed) {
    test_support::write_file(dir_ / "file", "in the way");
    try {
        platform::files::create_private_folders(dir_ / "file/logs");
        FAIL() << "no exception";
    } catch (const fs::filesystem_error& error) {
        EXPECT_EQ(error.path1(), dir_ / "file/logs");
    }
}

// A new file takes a name nothing holds: a private one is its owner's alone, another one gets the umask's mode.
TEST_F(PrivateFiles, ANewFileNeverOpensAnExistingNameAndAPrivateOneIsTheOwnersAlone) {
    using platform::files::NewFileAccess;
    constexpr perms PRIVATE = perms::owner_read | perms::owner_write;
    const struct {
        const char* name;
        int (*open)(const fs::path&);
        perms mode;
    } openers[] = {
        {"private", [](const fs::path& path) { return platform::files::open_new_private_file(path); }, PRIVATE},
        {"private, read and write",
         [](const fs::path& path) { return platform::files::open_new_private_file(path, NewFileAccess::read_write); },
         PRIVATE},
        {"shared", platform::files::open_new_file, PRIVATE | perms::group_read | perms::others_read},
    };
    test_support::write_file(dir_ / "kept", "kept");
    fs::create_symlink(dir_ / "target", dir_ / "dangling");
    fs::create_symlink(dir_ / "kept", dir_ / "to_kept");
    for (const auto& opener : openers) {
        SCOPED_TRACE(opener.name);
        const fs::path made = dir_ / (std::string("made ") + opener.name);
        const int fd = opener.open(made);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(platform::files::close_file(fd), 0);
        EXPECT_EQ(fs::status(made).permissions(), opener.mode);

        // A link at the name is refused whether it leads nowhere or to a file, which stays as it was.
        for (const fs::path& taken : {made, dir_ / "dangling", dir_ / "to_kept"}) {
            errno = 0;
            EXPECT_EQ(opener.open(taken), -1) << taken;
            EXPECT_EQ(errno, EEXIST) << taken;
        }
    }
    EXPECT_FALSE(fs::exists(dir_ / "target"));
    EXPECT_EQ(test_support::read_file(dir_ / "kept"), "kept");
}

}  // namespace
