// Reads and writes at a place in a file, through the descriptor of a new private file.
#include <gtest/gtest.h>

#include <string>

#include "platform/files/descriptor.hpp"
#include "support/common/temp_dir.hpp"

namespace {
namespace files = platform::files;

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

}  // namespace
