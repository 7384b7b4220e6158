// Names that arrive over the network and become local folder names.
#include <gtest/gtest.h>

#include "lumora/run_agent/commands/command.hpp"
#include "lumora/run_agent/commands/git_directory.hpp"
#include "lumora/run_agent/commands/git_programs.hpp"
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

TEST(GitDirectory, TakesThePasswordOutOfTheUrlAndKeepsTheUserName) {
    using Text = std::optional<std::string>;
    const struct {
        const char* url;
        const char* without;
        Text user;
        Text password;
    } cases[] = {
        {"https://agent:s3cret@host/repo.git", "https://agent@host/repo.git", "agent", "s3cret"},
        {"http://agent:p@ss:w@host:80/r?a=b:c@d", "http://agent@host:80/r?a=b:c@d", "agent", "p@ss:w"},
        {"https://a%20b:%40%2fx%zz%4@host/r", "https://a%20b@host/r", "a b", "@/x%zz%4"},  // as git decodes them
        {"https://:only@host/r", "https://@host/r", "", "only"},
        {"https://agent:@host/r", "https://agent@host/r", "agent", ""},
        {"https://agent@host/repo.git", "https://agent@host/repo.git", "agent", std::nullopt},
        {"https://host/a:b@c", "https://host/a:b@c", std::nullopt, std::nullopt},
        {"git@host:repo.git", "git@host:repo.git", std::nullopt, std::nullopt},
        {"/srv/a:b@c/repo.git", "/srv/a:b@c/repo.git", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto split = take_password_out(c.url);
        EXPECT_EQ(split.url, c.without) << c.url;
        EXPECT_EQ(split.user, c.user) << c.url;
        EXPECT_EQ(split.password, c.password) << c.url;
    }
}

// A user name that would end cmd's quoting of git's prompt, or be expanded in it, never reaches the batch file.
TEST(PasswordProvider, TakesOnlyUserNamesThatStayInsideTheQuotedPrompt) {
    for (const char* fits : {"agent", "ci bot", "a&b|c<d>e^f(g)!h'i"})
        EXPECT_TRUE(lumora::run_agent::fits_batch_prompt(fits)) << fits;
    for (const char* breaks : {"a\"&calc&\"", "%PATH%", "a\rb"})
        EXPECT_FALSE(lumora::run_agent::fits_batch_prompt(breaks)) << breaks;
}

}  // namespace
