// The link test against real links of every kind this system makes.
#include <gtest/gtest.h>

#include "platform/files/links.hpp"
#include "support/common/temp_dir.hpp"

namespace {
namespace fs = std::filesystem;
using platform::files::first_link_below;
using platform::files::link_status;

class Links : public testing::Test {
protected:
    Links() {
        test_support::write_file(dir_ / "folder/file", "x");
        fs::create_symlink(dir_ / "folder/file", dir_ / "file_link");
        fs::create_directory_symlink(dir_ / "folder", dir_ / "folder_link");
        fs::create_symlink(dir_ / "nowhere", dir_ / "dangling_link");
    }

    test_support::TempDir dir_;
};

TEST_F(Links, TheStatusIsThatOfTheNameNeverOfWhatALinkLeadsTo) {
    const struct {
        const char* name;
        fs::file_type type;
    } cases[] = {{"folder", fs::file_type::directory},        {"folder/file", fs::file_type::regular},
                 {"file_link", fs::file_type::symlink},       {"folder_link", fs::file_type::symlink},
                 {"dangling_link", fs::file_type::symlink},   {"missing", fs::file_type::not_found},
                 {"folder_link/file", fs::file_type::regular}};
    for (const auto& each : cases) {
        EXPECT_EQ(link_status(dir_ / each.name).type(), each.type) << each.name;
    }
    // A walk's entries answer the same, from what the walk read.
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
        EXPECT_EQ(link_status(entry).type(), link_status(entry.path()).type()) << entry.path();
    }
}

TEST_F(Links, TheFirstLinkOnTheWayIsFoundUpToAMissingName) {
    const struct {
        const char* relative;
        std::optional<const char*> link;
    } cases[] = {{"folder/file", std::nullopt},
                 {"folder_link/file", "folder_link"},
                 {"file_link", "file_link"},
                 {"missing/folder_link", std::nullopt},
                 {"dangling_link/x", "dangling_link"}};
    for (const auto& each : cases) {
        const std::optional<fs::path> found = first_link_below(dir_.path(), each.relative);
        EXPECT_EQ(found, each.link ? std::optional(dir_ / *each.link) : std::nullopt) << each.relative;
    }
    // The base itself is the caller's to trust.
    EXPECT_EQ(first_link_below(dir_ / "folder_link", "file"), std::nullopt);
}

}  // namespace
