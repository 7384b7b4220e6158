// Names that arrive over the network and become local folder names.
#include <gtest/gtest.h>

#include "lumora/run_agent/commands/command.hpp"
#include "lumora/run_agent/commands/git_directory.hpp"
#include "lumora/run_agent/commands/space_folder.hpp"
#include "support/common/temp_dir.hpp"

namespace {
namespace fs = std::filesystem;
using namespace lumora::run_agent::commands;

TEST(SpaceFolder, AcceptsOnlyOnePlainFolderName) {
    EXPECT_EQ(space_folder("/suites/env", "space-1"), std::filesystem::path("/suites/env/space-1"));
    EXPECT_EQ(space_folder("/suites/env", "..hidden"), std::filesystem::path("/suites/env/..hidden"));
    for (const std::string& bad :
         std::vector<std::string>{"", ".", "..", "../x", "a/b", "/etc", std::string("a\0b", 3)}) {
        try {
            space_folder("/suites/env", bad);
            ADD_FAILURE() << bad;
        } catch (const InvalidArgument& e) {
            EXPECT_NE(std::string(e.what()).find("Invalid space_id"), std::string::npos) << e.what();
        }
    }
}

// The space folder is made with the working folder and the suite root as the agent's own; a link in its place
// is refused, never followed.
TEST(SpaceFolder, IsCreatedAsTheAgentsOwnUnlessALinkStandsThere) {
    const test_support::TempDir root;
    const fs::path made = create_space_folder(root / "suites/env", "space-1");
    EXPECT_EQ(made, root / "suites/env/space-1");
    for (const char* folder : {"suites", "suites/env", "suites/env/space-1"}) {
        EXPECT_EQ(fs::status(root / folder).permissions() & fs::perms::others_all, fs::perms::none) << folder;
    }
    fs::create_directory_symlink(root / "suites", root / "suites/env/linked");
    try {
        create_space_folder(root / "suites/env", "linked");
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("is a link"), std::string::npos) << e.what();
    }
}

TEST(GitDirectory, IsTheLastPathComponentWithoutItsLastExtension) {
    const struct {
        const char* url;
        const char* name;
    } cases[] = {
        {"https://host/org/repo.git", "repo"},
        {"https://host/org/a.b.git", "a.b"},
        {"https://host/org/repo", "repo"},
        {"https://host/org/repo/", ""},
        {"https://host/org/repo.git?ref=main#top", "repo"},
        {"https://user:pw@host:8443/repo.git", "repo"},
        {"file:///srv/git/suites.git", "suites"},
        {"/srv/git/suites.git", "suites"},
        {"git@host:org/repo.git", "repo"},
        {"git@host:repo.git", "git@host:repo"},  // scp-like form: the host is part of the path
        {"https://host/.git", ".git"},
        {"https://host/..", ".."},
        {"https://host", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(get_git_directory(c.url), c.name) << c.url;
}

TEST(GitDirectory, FindsAPasswordWrittenIntoTheUrl) {
    EXPECT_EQ(url_password("https://agent:s3cret@host/repo.git"), "s3cret");
    EXPECT_EQ(url_password("http://agent:p@ss:w@host:80/r"), "p@ss:w");
    EXPECT_EQ(url_password("https://agent@host/repo.git"), std::nullopt);
    EXPECT_EQ(url_password("https://host/a:b@c"), std::nullopt);
    EXPECT_EQ(url_password("git@host:repo.git"), std::nullopt);
}

}  // namespace
