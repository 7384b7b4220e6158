/*
 * Exercises how AssetManager handles an asset folder on disk: reading the index under .zev,
 * finding the folder by name, and laying out the bookkeeping files. The tests build folders in a
 * TempDir and call the static methods on them. The underscore methods report trouble through
 * AssetManagerException texts, while get_current_version turns the same trouble into an empty
 * optional. Both answers are checked on the same folders, so a change to one path has to keep the
 * other in step.
 */
#include <gtest/gtest.h>

#include "lumora/asset_manager/client/asset_manager.hpp"
#include "lumora/asset_manager/common/exceptions.hpp"
#include "support/common/log_capture.hpp"
#include "support/common/temp_dir.hpp"

namespace lumora::asset_manager {
namespace {

using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

const std::string VALID_INDEX = R"({"asset_name":"Suite","version_url":"/v/7","entries":[]})";

// Only AssetManagerException becomes text. An exception of another type escapes and fails the
// test, so the callers also check that file system and JSON errors are wrapped.
std::string failure_text(const std::filesystem::path& folder) {
    try {
        AssetManager::_get_index(folder);
    } catch (const AssetManagerException& error) {
        return error.what();
    }
    return "no failure";
}

TEST(LocalIndex, BadFoldersAndFilesFailWithTheirTexts) {
    const TempDir assets;
    const std::filesystem::path suite = assets.path() / "Suite";
    std::filesystem::create_directories(suite);
    EXPECT_EQ(failure_text(suite), "Invalid asset path: " + suite.string());

    // The bare .zev folder moves the failure on: without it the path is no asset at all, with it
    // only the index is absent.
    std::filesystem::create_directory(suite / ".zev");
    EXPECT_EQ(failure_text(suite), "No index found in path " + suite.string());

    const struct {
        const char* content;
        const char* fragment;
    } unreadable[] = {
        {"{not json", "parse error"},
        {R"({"asset_name":"Suite","version_url":"v/7","entries":[]})", "version_url"},
        {R"({"asset_name":"Suite","version_url":"/v/7"})", "entries"},
        {"\xff\xfe", "parse error"},
    };
    for (const auto& c : unreadable) {
        write_file(suite / ".zev" / "index.json", c.content);
        EXPECT_NE(failure_text(suite).find(c.fragment), std::string::npos) << failure_text(suite);
        EXPECT_EQ(AssetManager::get_current_version("Suite", assets.path()), std::nullopt);
    }

    // The file has to go first, because a directory cannot be created over it. For a directory
    // named index.json only the failure is fixed, not its text.
    std::filesystem::remove(suite / ".zev" / "index.json");
    std::filesystem::create_directory(suite / ".zev" / "index.json");
    EXPECT_NE(failure_text(suite), "no failure");
}

TEST(LocalIndex, CurrentVersionIsTheIndexVersionUrl) {
    const TempDir assets;
    write_file(assets.path() / "Suite" / ".zev" / "index.json", VALID_INDEX);
    const test_support::LogCapture log({"versioned-asset-manager"});

    EXPECT_EQ(AssetManager::_get_current_client_version(assets.path() / "Suite"), "/v/7");
    EXPECT_EQ(AssetManager::get_current_version("Suite", assets.path()), "/v/7");
    EXPECT_TRUE(log.contains("Loading index from " + (assets.path() / "Suite" / ".zev" / "index.json").string()));

    // "Suite/../Suite" leads to a folder with a valid index and still gives nothing, since the
    // name must be a plain entry name and not a path.
    for (const char* name : {"Missing", "..", ".", "", "Suite/../Suite"}) {
        EXPECT_EQ(AssetManager::get_current_version(name, assets.path()), std::nullopt) << name;
    }
}

TEST(AssetFolder, MustBeAnExistingFolderDirectlyInside) {
    const TempDir assets;
    std::filesystem::create_directory(assets.path() / "Suite");
    write_file(assets.path() / "file", "");
    EXPECT_EQ(AssetManager::_get_asset_dir("Suite", assets.path()), assets.path() / "Suite");
    for (const char* name : {"Missing", "file", ".."}) {
        try {
            AssetManager::_get_asset_dir(name, assets.path());
            ADD_FAILURE() << name;
        } catch (const AssetManagerException& error) {
            EXPECT_EQ(error.what(), (assets.path() / name).string() + " is not a directory");
        }
    }
}

TEST(AssetFolder, BookkeepingFolderAndFiles) {
    const TempDir assets;
    const std::filesystem::path suite = assets.path() / "new" / "Suite";

    EXPECT_EQ(AssetManager::_ensure_zev_dir(suite), suite / ".zev");
    EXPECT_TRUE(std::filesystem::is_directory(suite / ".zev"));
    // The marker file shows that a second _ensure_zev_dir leaves the existing content alone.
    write_file(suite / ".zev" / "keep", "x");
    AssetManager::_ensure_zev_dir(suite);
    EXPECT_TRUE(std::filesystem::exists(suite / ".zev" / "keep"));

    AssetManager::_store_ignore_rules(suite, qte_suite_ignore_rules());
    EXPECT_EQ(read_file(suite / ".zevignore"), "*.suite/Results/\n.DS_Store\n.timestamp\n.zev/\nResults/");
    // Storing again replaces the earlier rules, and an empty rule set still writes ".zev/".
    AssetManager::_store_ignore_rules(suite, IgnoreRules{});
    EXPECT_EQ(read_file(AssetManager::_get_zev_ignore_path(suite)), ".zev/");

    EXPECT_EQ(AssetManager::_get_tar_path(suite), suite / ".zev" / "Suite.tar.gz");
    // A path ending in a slash has an empty filename(), yet the archive must still be named after
    // Suite.
    EXPECT_EQ(AssetManager::_get_tar_path(suite / ""), suite / "" / ".zev" / "Suite.tar.gz");
}

}  // namespace
}  // namespace lumora::asset_manager
