#include <gtest/gtest.h>

#include "lumora/asset_manager/client/target_path.hpp"
#include "lumora/asset_manager/common/exceptions.hpp"
#include "support/common/temp_dir.hpp"

namespace {
namespace am = lumora::asset_manager;
using namespace std::string_literals;

TEST(TargetInside, RefusesLocalPathsThatLeaveTheFolder) {
    const test_support::TempDir dir;
    EXPECT_EQ(am::target_inside(dir.path(), "a/b.txt"), dir.path() / "a/b.txt");
    // A NUL byte ends the path where the file system reads it: "..\0/x" would be written to "..".
    for (const std::string& refused : {"../x"s, "/etc/passwd"s, "a/../../x"s, "..\0/x"s, "a\0/../../x"s}) {
        EXPECT_THROW(am::target_inside(dir.path(), refused), am::AssetManagerException) << refused;
    }
}

}  // namespace
