#include <gtest/gtest.h>

#include "lumora/asset_manager/common/suite_info.hpp"
#include "lumora/run_agent/commands/suite_info_updater.hpp"
#include "support/common/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace lumora::run_agent::commands;
using lumora::asset_manager::ReadWriteSuiteInfo;
using lumora::asset_manager::SuiteInfoModifier;
using lumora::asset_manager::UnableToLoadSuiteInfoException;
using Paths = std::vector<std::string>;

TEST(GetUpdatedPaths, RedirectsPathsWhoseLastComponentNamesASynchronisedSuite) {
    const std::map<std::string, std::string> suites{{"Helper", "suites/Helper"}, {"Abs", "/opt/suites/Abs"}};
    const Paths existing{
        "../old/place/Helper", "<Suite_Root>/lib/Helper", "other/Unknown", "C:\\x\\Helper", "Abs", "Helper/"};
    EXPECT_EQ(get_updated_paths(existing, "/srv/checkout", suites),
              (Paths{"/srv/checkout/suites/Helper", "<Suite_Root>/lib/Helper", "other/Unknown", "C:\\x\\Helper",
                     "/opt/suites/Abs", "Helper/"}));
}

TEST(UpdateSuiteInfoFiles, PointsTheHelpListsOfEverySynchronisedSuiteIntoTheCheckout) {
    test_support::TempDir repo;
    test_support::write_file(repo / "suites/Main/SuiteInfo",
                             "\xEF\xBB\xBF{\r\n  name = \"Main\";\r\n  settings = {a = 1; b = \"x;y\"; };\r\n"
                             "  helperSuitesInfo = ({filePath = \"../old/Helper\"; }, "
                             "{filePath = \"<Suite_Root>/lib/Helper\"; }, {filePath = \"elsewhere\\Unknown\"; }, "
                             "{filePath = \"x/Gone\"; disabled = 1; });\r\n  helpedSuitesInfo = ();\r\n}\r\n");
    test_support::write_file(repo / "suites/Helper/SuiteInfo",
                             "{ helperSuitesInfo = (); helpedSuitesInfo = ({filePath = \"/old/Main\"; }); }");
    // "NoInfo" has no SuiteInfo file and is skipped.
    update_suite_info_files(repo.path(), {"suites/Main", "suites/Helper", "suites/NoInfo"});

    const auto main = ReadWriteSuiteInfo(repo / "suites/Main/SuiteInfo").get_suite_info_dict();
    EXPECT_EQ(main.at("name"), "\"Main\"");
    EXPECT_EQ(main.at("settings"), "{a = 1; b = \"x;y\"; }");
    SuiteInfoModifier main_lists(main);
    EXPECT_EQ(main_lists.get_helper_suites(),
              (Paths{(repo / "suites/Helper").string(), "<Suite_Root>/lib/Helper", "elsewhere/Unknown"}));
    EXPECT_TRUE(main_lists.get_helped_suites().empty());

    SuiteInfoModifier helper_lists(ReadWriteSuiteInfo(repo / "suites/Helper/SuiteInfo").get_suite_info_dict());
    EXPECT_EQ(helper_lists.get_helped_suites(), (Paths{(repo / "suites/Main").string()}));
}

TEST(UpdateSuiteInfoFiles, FailsForASuiteInfoWithoutHelpLists) {
    test_support::TempDir repo;
    test_support::write_file(repo / "Main/SuiteInfo", "{ name = \"Main\"; helpedSuitesInfo = (); }");
    try {
        update_suite_info_files(repo.path(), {"Main"});
        ADD_FAILURE();
    } catch (const UnableToLoadSuiteInfoException& e) {
        EXPECT_STREQ(e.what(), "Unable to read helper suites from SuiteInfo");
    }
}

// A repository may hold links: none on the way to a SuiteInfo file, or in its place, gets it rewritten (or read)
// wherever it leads.
TEST(UpdateSuiteInfoFiles, RefusesLinksInTheCheckoutAndLeavesWhatTheyLeadToAlone) {
    const std::string outside_info =
        "{ helperSuitesInfo = ({filePath = \"../old/Helper\"; }); helpedSuitesInfo = (); }";
    const struct {
        const char* link;
        const char* leads_to;  // inside the folder "outside"
        const char* suite_path;
    } cases[] = {
        {"Main/SuiteInfo", "Main/SuiteInfo", "Main"}, {"Main", "Main", "Main"}, {"suites", ".", "suites/Main"}};
    for (const auto& each : cases) {
        SCOPED_TRACE(each.link);
        test_support::TempDir repo;
        test_support::TempDir outside;
        test_support::write_file(outside / "Main/SuiteInfo", outside_info);
        fs::create_directories((repo / each.link).parent_path());
        fs::create_symlink(outside / each.leads_to, repo / each.link);
        try {
            update_suite_info_files(repo.path(), {each.suite_path, "Helper"});
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()),
                      (repo / each.link).string() +
                          " is a link: the SuiteInfo of a synchronised suite is not rewritten through it");
        }
        EXPECT_EQ(test_support::read_file(outside / "Main/SuiteInfo"), outside_info);
    }
}

}  // namespace
