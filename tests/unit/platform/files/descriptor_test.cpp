// Files read and written through descriptors: at a place in them, and names a walk saw as plain files.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/files/descriptor.hpp"
#include "support/common/temp_dir.hpp"

namespace {
namespace files = platform::files;
namespace fs = std::filesystem;

TEST(PositionedIo, WritesAndReadsLandAtTheirPlaceWhateverCameBefore) {
    const test_support::TempDir dir;
    const int fd = files::open_new_private_file(dir / "spool", files::NewFileAccess::read_write);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(files::write_at(fd, "0123456789", 10, 0), 10);
    EXPECT_EQ(files::write_at(fd, "ab", 2, 4), 2);
    EXPECT_EQ(files::write_at(fd, "end", 3, 12), 3);  // past the end: the gap reads as zero bytes

    std::string read(20, '.');
    EXPECT_EQ(files::read_at(fd, read.data(), 4, 8), 4);
    EXPECT_EQ(read.substr(0, 4), std::string("89\0\0", 4));
    EXPECT_EQ(files::read_at(fd, read.data(), read.size(), 2), 13);  // short only where the file ends
    EXPECT_EQ(read.substr(0, 13), std::string("23ab6789\0\0end", 13));
    EXPECT_EQ(files::read_at(fd, read.data(), read.size(), 15), 0);
    EXPECT_EQ(files::close_file(fd), 0);
    EXPECT_EQ(test_support::read_file(dir / "spool"), std::string("0123ab6789\0\0end", 15));
}

// A link there now is not followed, a FIFO not waited for; only a regular file has a size.
TEST(PlainFiles, OpenWithoutFollowingALinkOrWaitingAndOnlyARegularFileHasASize) {
    const test_support::TempDir dir;
    test_support::write_file(dir / "file", "12345");
    fs::create_symlink(dir / "file", dir / "link");
    fs::create_directory(dir / "folder");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    const struct {
        const char* name;
        bool opens;
        std::int64_t size;
    } cases[] = {{"file", true, 5}, {"link", false, -1}, {"folder", true, -1}, {"fifo", true, -1}, {"gone", false, -1}};
    for (const auto& each : cases) {
        const int fd = files::open_plain_for_reading(dir / each.name);
        EXPECT_EQ(fd >= 0, each.opens) << each.name;
        if (fd < 0) continue;
        EXPECT_EQ(files::regular_file_size(fd), each.size) << each.name;
        files::close_file(fd);
    }
}

}  // namespace
