/*
 * Checks how two successive sets of changes fold into one. Changes::combine takes the earlier set
 * as its object and the later one as its argument, and returns the merged changes together with
 * the paths to upload and to remove. The table covers the rules one path at a time, and a further
 * test fixes the order of the result lists. Expected values are aggregates, so they depend on the
 * member order of Changes: added, deleted, modified.
 */
#include <gtest/gtest.h>

#include "lumora/asset_manager/common/changes.hpp"

namespace lumora::asset_manager {
namespace {

// Size and the absent fields are the same for every entry, so entries in these tests differ by
// path alone.
IndexEntry entry(const std::string& path) { return IndexEntry{path, std::nullopt, 1, std::nullopt}; }

// In expected, the inner braces hold the merged changes, followed by to_upload and to_remove.
struct CombineCase {
    const char* name;
    Changes earlier;
    Changes later;
    CombinedChanges expected;
};

TEST(ChangesCombine, FollowsEachRule) {
    const CombineCase cases[] = {
        {"added then added stays added", {{"a"}, {}, {}}, {{"a"}, {}, {}}, {{{"a"}, {}, {}}, {}, {}}},
        {"added then modified stays added and is uploaded",
         {{"a"}, {}, {}},
         {{}, {}, {entry("a")}},
         {{{"a"}, {}, {}}, {"a"}, {}}},
        {"added then deleted vanishes and is removed", {{"a"}, {}, {}}, {{}, {entry("a")}, {}}, {{}, {}, {"a"}}},
        {"added only earlier stays added", {{"a"}, {}, {}}, {}, {{{"a"}, {}, {}}, {}, {}}},
        {"modified then modified is uploaded",
         {{}, {}, {entry("m")}},
         {{}, {}, {entry("m")}},
         {{{}, {}, {entry("m")}}, {"m"}, {}}},
        {"modified then deleted becomes deleted and is removed",
         {{}, {}, {entry("m")}},
         {{}, {entry("m")}, {}},
         {{{}, {entry("m")}, {}}, {}, {"m"}}},
        {"modified only earlier stays modified", {{}, {}, {entry("m")}}, {}, {{{}, {}, {entry("m")}}, {}, {}}},
        {"deleted then added becomes modified and is uploaded",
         {{}, {entry("d")}, {}},
         {{"d"}, {}, {}},
         {{{}, {}, {entry("d")}}, {"d"}, {}}},
        {"deleted only earlier stays deleted", {{}, {entry("d")}, {}}, {}, {{{}, {entry("d")}, {}}, {}, {}}},
        {"later-only paths: added and modified uploaded, deleted not removed",
         {},
         {{"n"}, {entry("g")}, {entry("k")}},
         {{{"n"}, {entry("g")}, {entry("k")}}, {"n", "k"}, {}}},
    };
    for (const CombineCase& c : cases) {
        SCOPED_TRACE(c.name);
        const CombinedChanges result = c.earlier.combine(c.later);
        EXPECT_EQ(result.changes, c.expected.changes);
        EXPECT_EQ(result.to_upload, c.expected.to_upload);
        EXPECT_EQ(result.to_remove, c.expected.to_remove);
    }
}

// Earlier paths come before later-only ones. In the modified list m1 is from the earlier set, d1
// is deleted and then added again, and k1 is known to the later set alone. a1 is not uploaded,
// because the later set does not touch it.
TEST(ChangesCombine, ResultListsKeepStepOrder) {
    const Changes earlier{{"a1", "a2"}, {entry("d1")}, {entry("m1")}};
    const Changes later{{"d1", "n1"}, {}, {entry("a2"), entry("m1"), entry("k1")}};
    const CombinedChanges result = earlier.combine(later);
    EXPECT_EQ(result.changes.added, (std::vector<std::string>{"a1", "a2", "n1"}));
    EXPECT_EQ(result.changes.modified_local_paths(), (std::vector<std::string>{"m1", "d1", "k1"}));
    EXPECT_EQ(result.to_upload, (std::vector<std::string>{"a2", "m1", "d1", "n1", "k1"}));
}

TEST(ChangesPaths, AllPathsHoldsEachPathOnce) {
    // x is both added and deleted, so the union has to merge it while the deleted list still names
    // it.
    const Changes changes{{"x", "y"}, {entry("x")}, {entry("z")}};
    EXPECT_EQ(changes.all_paths(), (std::set<std::string>{"x", "y", "z"}));
    EXPECT_EQ(changes.deleted_local_paths(), std::vector<std::string>{"x"});
}

}  // namespace
}  // namespace lumora::asset_manager
