// The spool's temporary files: the agent's own, read and written by position, gone with their object.
#include <gtest/gtest.h>

#include <istream>
#include <iterator>
#include <string>

#include "lumora/asset_manager/common/spool_file.hpp"
#include "support/common/temp_dir.hpp"

namespace {
namespace fs = std::filesystem;
using lumora::asset_manager::SpoolFileInput;
using lumora::asset_manager::TemporarySpoolFile;

TEST(TemporarySpoolFile, IsPrivateReadsBackWhatWasWrittenWhereverItLiesAndGoesWithItsObject) {
    const test_support::TempDir dir;
    std::string content;
    // Running numbers up to at least 200 KiB, so a block read from the wrong offset would not
    // match.
    for (int i = 0; content.size() < 200 * 1024; ++i) content += std::to_string(i) + ",";
    {
        const TemporarySpoolFile file(dir.path(), ".records");
        EXPECT_EQ(file.path().parent_path(), dir.path());
        EXPECT_TRUE(file.path().filename().string().starts_with(".zevspool-"));
        EXPECT_EQ(file.path().extension(), ".records");
        EXPECT_EQ(fs::status(file.path()).permissions(), fs::perms::owner_read | fs::perms::owner_write);

        // The tail is written before the first 100 bytes, so the offset passed must decide where
        // data lands, not the order of the calls.
        file.write_at(std::string_view(content).substr(100), 100);
        file.write_at(std::string_view(content).substr(0, 100), 0);
        std::string piece(10, '.');
        // Bytes 95 to 104 straddle the seam between the two writes at 100.
        EXPECT_EQ(file.read_at(piece.data(), piece.size(), 95), 10U);
        EXPECT_EQ(piece, content.substr(95, 10));
        // Ten bytes are asked for with four left: the read is short and returns 4, so callers must
        // use the count and not the buffer's size.
        EXPECT_EQ(file.read_at(piece.data(), piece.size(), content.size() - 4), 4U);
        EXPECT_EQ(piece.substr(0, 4), content.substr(content.size() - 4));

        // Read as a stream in pieces smaller than the file, it is whole.
        SpoolFileInput input(file);
        std::istream in(&input);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), content);
    }
    // The stream and its buffer, declared after the file, are destroyed before it; then the file
    // removes itself.
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

}  // namespace
