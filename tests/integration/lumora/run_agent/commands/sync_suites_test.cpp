// Suite synchronisation from real git remotes: bare repositories over file:// and an HTTP remote that
// requires a password, which git gets from the password provider beside the agent.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>

#include "lumora/asset_manager/common/suite_info.hpp"
#include "lumora/run_agent/commands/sync_suites.hpp"
#include "lumora/run_agent/common/child_environment.hpp"
#include "platform/process/line_reader.hpp"
#include "platform/process/process.hpp"
#include "platform/system/environment.hpp"
#include "support/common/log_capture.hpp"
#include "support/common/scoped_env.hpp"
#include "support/common/temp_dir.hpp"
#include "support/git/git_http_server.hpp"
#include "support/git/git_repository.hpp"
#include "support/reply_channel/recording_reply_channel.hpp"

namespace {

namespace fs = std::filesystem;
using lumora::run_agent::commands::SyncSuites;
using platform::msgpack::Array;
using platform::msgpack::Map;
using platform::msgpack::Value;
using Summaries = std::vector<std::string>;

constexpr const char* USER = "agent";
constexpr const char* PASSWORD = "Correct-Horse-42";

const char* MAIN_SUITE_INFO =
    "{\n  name = \"Main\";\n  helperSuitesInfo = ({filePath = \"../../old/Helper\"; }, "
    "{filePath = \"<Suite_Root>/Helper\"; });\n  helpedSuitesInfo = ();\n}\n";
const char* HELPER_SUITE_INFO = "{ helperSuitesInfo = (); helpedSuitesInfo = ({filePath = \"/old/place/Main\"; }); }";

// Peers shared by every case: one repository with two commits, served over file:// and HTTP.
struct Remotes {
    test_support::TempDir root{"zat-procs-git"};
    test_support::GitRepository repository{root.path(), "suites"};
    std::string first = repository.commit({{"suites/Main/SuiteInfo", MAIN_SUITE_INFO},
                                           {"suites/Main/test.txt", "v1"},
                                           {"suites/Helper/SuiteInfo", HELPER_SUITE_INFO},
                                           {"old.txt", "only in the first commit"}});
    std::string second =
        repository.commit({{"suites/Main/test.txt", "v2"}, {"suites/Main/new.txt", "new"}}, {"old.txt"});
    test_support::GitHttpServer http{root.path(), USER, PASSWORD};
};
Remotes* remotes = nullptr;

class RemotesEnvironment : public testing::Environment {
public:
    void SetUp() override { remotes = new Remotes; }
    void TearDown() override { delete std::exchange(remotes, nullptr); }
};
[[maybe_unused]] const auto* const environment = testing::AddGlobalTestEnvironment(new RemotesEnvironment);

Value git_details(const std::string& url, const std::string& commit, Value password = {}) {
    return Value(Map{{"url", url},
                     {"commit", commit},
                     {"depth", 10},
                     {"password", std::move(password)},
                     {"suite_paths", Array{"suites/Main", "suites/Helper"}}});
}

Value request(Map arguments) {
    return Value(Map{{"request_id", "req"}, {"procedure", "sync_suites"}, {"arguments", std::move(arguments)}});
}

Value git_request(Value details, const std::string& space_id = "space-1") {
    return request(Map{{"suite_type", "GIT"}, {"space_id", space_id}, {"git_details", std::move(details)}});
}

// Every process's command line, one a line, as any local user may read them.
constexpr const char* SAMPLE_PROCESSES = "ps -e -ww -o args=";

void write_script(const fs::path& file, const std::string& content) {
    test_support::write_file(file, content);
    fs::permissions(file, fs::perms::owner_all, fs::perm_options::add);
}

class SyncSuitesTest : public testing::Test {
protected:
    Summaries sync(Value msg, const std::string& git = "git") {
        test_support::RecordingReplyChannel channel;
        SyncSuites command(channel, std::move(msg), "/temp-queue/r", "corr", nullptr, git,
                           fs::path(std::getenv("ZAT_BINARY_DIR")) / "password_provider.sh", working.path());
        command.execute();
        return channel.summaries();
    }

    std::string head(const fs::path& checkout) {
        const auto hash = test_support::run_git({"rev-parse", "HEAD"}, checkout);
        return hash.substr(0, hash.find('\n'));
    }

    test_support::TempDir working{"zat-procs-sync"};
    test_support::TempDir tools{"zat-procs-tools"};
    test_support::LogCapture log{{"run_agent"}};
};

TEST_F(SyncSuitesTest, ClonesAtTheCommitAndPointsTheSuiteInfoFilesIntoTheCheckout) {
    const std::string url = remotes->repository.file_url();
    EXPECT_EQ(sync(git_request(git_details(url, remotes->first))),
              (Summaries{"progress: Cloning " + url + " at commit " + remotes->first, "result"}));

    const fs::path checkout = working / "space-1" / "suites";
    EXPECT_EQ(head(checkout), remotes->first);
    EXPECT_EQ(test_support::read_file(checkout / "suites/Main/test.txt"), "v1");
    EXPECT_TRUE(
        log.contains("Running git -c credential.helper= fetch origin +refs/heads/*:refs/origin/heads/* "
                     "+refs/tags/*:refs/tags/* --depth=10"));

    using lumora::asset_manager::ReadWriteSuiteInfo;
    using lumora::asset_manager::SuiteInfoModifier;
    SuiteInfoModifier main(ReadWriteSuiteInfo(checkout / "suites/Main/SuiteInfo").get_suite_info_dict());
    EXPECT_EQ(main.get_helper_suites(),
              (std::vector<std::string>{(checkout / "suites/Helper").string(), "<Suite_Root>/Helper"}));
    SuiteInfoModifier helper(ReadWriteSuiteInfo(checkout / "suites/Helper/SuiteInfo").get_suite_info_dict());
    EXPECT_EQ(helper.get_helped_suites(), (std::vector<std::string>{(checkout / "suites/Main").string()}));
}

TEST_F(SyncSuitesTest, UpdatesAnExistingCheckoutToTheSameAndThenToANewCommit) {
    const std::string url = remotes->repository.file_url();
    const fs::path checkout = working / "space-1" / "suites";
    ASSERT_EQ(sync(git_request(git_details(url, remotes->first))).back(), "result");
    test_support::write_file(checkout / "stray.txt", "untracked");

    EXPECT_EQ(sync(git_request(git_details(url, remotes->first))),
              (Summaries{"progress: Updating existing repository " + url + " to commit " + remotes->first, "result"}));
    EXPECT_EQ(head(checkout), remotes->first);
    EXPECT_FALSE(fs::exists(checkout / "stray.txt"));

    EXPECT_EQ(sync(git_request(git_details(url, remotes->second))).back(), "result");
    EXPECT_EQ(head(checkout), remotes->second);
    EXPECT_EQ(test_support::read_file(checkout / "suites/Main/test.txt"), "v2");
    EXPECT_TRUE(fs::exists(checkout / "suites/Main/new.txt"));
    EXPECT_FALSE(fs::exists(checkout / "old.txt"));
}

TEST_F(SyncSuitesTest, AFailingGitCommandEndsTheSyncWithItsOutput) {
    const std::string missing(40, 'e');
    const auto replies = sync(git_request(git_details(remotes->repository.file_url(), missing)));
    ASSERT_EQ(replies.size(), 2U);
    EXPECT_TRUE(replies[1].starts_with("error: git command git reset --hard " + missing + " failed: ")) << replies[1];
    EXPECT_TRUE(log.contains("Error synchronizing suites"));
}

TEST_F(SyncSuitesTest, BadRequestsFailWithAClearTextAndTouchNothing) {
    const std::string url = remotes->repository.file_url();
    Map without_commit = git_details(url, remotes->first).as_map();
    std::erase_if(without_commit, [](const auto& entry) { return entry.first == Value("commit"); });
    const struct {
        Value msg;
        std::string reply;
    } cases[] = {
        {request(Map{{"suite_type", "SVN"}, {"space_id", "s"}}), "error: Unknown suite type SVN"},
        {request(Map{{"space_id", "s"}}), "error: 'suite_type'"},
        {request(Map{{"suite_type", "GIT"}, {"space_id", "s"}}), "error: 'git_details'"},
        {git_request(Value(without_commit)), "error: 'commit'"},
        {git_request(git_details(url, remotes->first), "../out"),
         "error: Invalid space_id '../out': it must be a single folder name"},
        {git_request(git_details("https://127.0.0.1:1/..", remotes->first)),
         "error: The repository URL https://127.0.0.1:1/.. does not name a usable folder"},
        // "git reset --hard --quiet" would succeed and leave the checkout where it was.
        {git_request(git_details(url, "--quiet")), "error: Invalid commit '--quiet': it must not begin with \"-\""},
    };
    for (const auto& c : cases) EXPECT_EQ(sync(c.msg), (Summaries{c.reply}));
    EXPECT_TRUE(fs::is_empty(working.path()));
}

TEST_F(SyncSuitesTest, FetchesFromAnAuthenticatedRemoteWithThePasswordFromTheProvider) {
    const std::string url = remotes->http.url(USER, "suites.git");
    EXPECT_EQ(sync(git_request(git_details(url, remotes->second, PASSWORD))).back(), "result");
    EXPECT_EQ(head(working / "space-1" / "suites"), remotes->second);
    EXPECT_FALSE(log.contains(PASSWORD));
}

TEST_F(SyncSuitesTest, AWrongOrMissingPasswordFailsCleanlyAndNoPasswordIsShown) {
    const std::string port = std::to_string(remotes->http.port());
    const struct {
        std::string url;
        Value password;
        std::string hidden;
    } cases[] = {
        {remotes->http.url(USER, "suites.git"), "Wrong-Battery-7", "Wrong-Battery-7"},
        {remotes->http.url(USER, "suites.git"), Value(), PASSWORD},  // git may not ask anyone
        {"http://agent:Url-Secret-9@127.0.0.1:" + port + "/suites.git", Value(), "Url-Secret-9"},
    };
    for (const auto& c : cases) {
        const auto replies = sync(git_request(git_details(c.url, remotes->first, c.password), "space-http"));
        ASSERT_FALSE(replies.empty());
        EXPECT_TRUE(replies.back().starts_with("error: git command git -c credential.helper= fetch")) << replies.back();
        for (const auto& reply : replies) EXPECT_EQ(reply.find(c.hidden), std::string::npos) << reply;
        EXPECT_FALSE(log.contains(c.hidden)) << c.hidden;
        fs::remove_all(working / "space-http");
    }
    EXPECT_TRUE(log.contains("Running git remote add --end-of-options origin http://agent@127.0.0.1:" + port));
}

// A password written into the URL reaches git through the ask-pass program alone. The stand-in for git
// records every process's command line when it starts and again when git asks for the password (with its
// transport helper running), and the agent's client secret if a child got it.
TEST_F(SyncSuitesTest, APasswordInTheUrlIsInNoCommandLineFileOrLog) {
    const test_support::ScopedEnv client_secret("ZAT_QTE_CLIENT_SECRET", "Agent-Client-Secret-5");
    const fs::path samples = tools.path() / "samples";
    write_script(tools / "askpass", "#!/bin/sh\necho \"asked: $1\" >>\"" + samples.string() + "\"\n" +
                                        SAMPLE_PROCESSES + " >>\"" + samples.string() +
                                        "\"\nexec \"$REAL_ASKPASS\" \"$1\"\n");
    write_script(tools / "git",
                 "#!/bin/sh\n{ " + std::string(SAMPLE_PROCESSES) + "; echo \"secret=$ZAT_QTE_CLIENT_SECRET\"; } >>\"" +
                     samples.string() +
                     "\"\n[ -z \"$GIT_ASKPASS\" ] || export REAL_ASKPASS=\"$GIT_ASKPASS\" GIT_ASKPASS=\"" +
                     (tools / "askpass").string() + "\"\nexec git \"$@\"\n");
    const std::string port = std::to_string(remotes->http.port());
    const std::string url = "http://agent:" + std::string(PASSWORD) + "@127.0.0.1:" + port + "/suites.git";

    const auto replies = sync(git_request(git_details(url, remotes->second)), (tools / "git").string());
    EXPECT_EQ(replies.back(), "result");
    const fs::path checkout = working / "space-1" / "suites";
    EXPECT_EQ(head(checkout), remotes->second);

    const std::string sampled = test_support::read_file(samples);
    EXPECT_NE(sampled.find("asked: Password for 'http://agent@127.0.0.1:" + port), std::string::npos);
    EXPECT_NE(sampled.find("remote-http"), std::string::npos) << "not sampled while git fetched";
    EXPECT_NE(sampled.find("secret=\n"), std::string::npos) << "git was given the agent's client secret";
    std::istringstream lines(sampled);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("git_http_server.js") != std::string::npos) continue;  // the test's remote knows it
        EXPECT_EQ(line.find(PASSWORD), std::string::npos) << line;
        EXPECT_EQ(line.find("Agent-Client-Secret-5"), std::string::npos) << line;
    }
    for (const auto& entry : fs::recursive_directory_iterator(checkout / ".git")) {
        if (entry.is_regular_file()) {
            EXPECT_EQ(test_support::read_file(entry.path()).find(PASSWORD), std::string::npos) << entry.path();
        }
    }
    for (const auto& reply : replies) EXPECT_EQ(reply.find(PASSWORD), std::string::npos) << reply;
    EXPECT_FALSE(log.contains(PASSWORD));
    EXPECT_EQ(test_support::run_git({"remote", "get-url", "origin"}, checkout),
              "http://agent@127.0.0.1:" + port + "/suites.git\n");
}

// Git looks for a repository in the parent folders of one without its own .git: a suite root inside
// another checkout must never let a sync reach that checkout.
TEST_F(SyncSuitesTest, NeverActsOnACheckoutAroundTheTarget) {
    const fs::path outer = working.path();
    test_support::run_git({"init", "--quiet", "--initial-branch=main"}, outer);
    test_support::run_git({"remote", "add", "origin", "https://outer.example/outer.git"}, outer);
    test_support::write_file(outer / "outer.txt", "outer");
    test_support::run_git({"add", "outer.txt"}, outer);
    test_support::run_git({"-c", "user.name=T", "-c", "user.email=t@example.invalid", "commit", "--quiet", "-m", "o"},
                          outer);
    const auto outer_state = [&] {
        return test_support::run_git({"for-each-ref"}, outer) +
               test_support::run_git({"config", "--list", "--local"}, outer) +
               test_support::run_git({"status", "--porcelain", "--untracked-files=no"}, outer) +
               test_support::read_file(outer / "outer.txt");
    };
    const std::string before = outer_state();
    const fs::path space = outer / "space-1";
    const std::string url = remotes->repository.file_url();
    const struct {
        std::string what;
        std::string url;
        std::function<void()> prepare;
        fs::path checkout;
        std::string reply;
    } cases[] = {
        {"an empty target folder", url, [&] { fs::create_directories(space / "suites"); }, space / "suites", "result"},
        {"a URL ending in /: the space folder is the target", url + "/", [] {}, space, "result"},
        // Git skips a .git that is no repository and goes on searching the parent folders.
        {"an empty .git folder",
         url,
         [&] { fs::create_directories(space / "suites" / ".git"); },
         {},
         "error: git command git remote set-url --end-of-options origin " + url + " failed: "},
        {"a .git link to the outer repository",
         url,
         [&] {
             fs::create_directories(space / "suites");
             fs::create_directory_symlink(outer / ".git", space / "suites" / ".git");
         },
         {},
         "error: The repository folder " + (space / "suites").string() + " has a .git that is not a folder of its own"},
        {"a target that is a link to the outer checkout",
         url,
         [&] {
             fs::create_directories(space);
             fs::create_directory_symlink(outer, space / "suites");
         },
         {},
         "error: The repository folder " + (space / "suites").string() + " is a link: git is not run through it"},
    };
    for (const auto& c : cases) {
        c.prepare();
        const auto replies = sync(git_request(git_details(c.url, remotes->first)));
        EXPECT_TRUE(replies.back().starts_with(c.reply)) << c.what << ": " << replies.back();
        if (!c.checkout.empty()) {
            EXPECT_EQ(head(c.checkout), remotes->first) << c.what;
            EXPECT_TRUE(fs::is_directory(c.checkout / ".git")) << c.what;
        }
        EXPECT_EQ(outer_state(), before) << c.what;
        fs::remove_all(space);
    }
}

// A repository named like an option is only ever a folder name to git.
TEST_F(SyncSuitesTest, ARepositoryNamedLikeAnOptionIsCheckedOutUnderThatName) {
    test_support::GitRepository bare_named(tools.path(), "--bare");
    const std::string commit = bare_named.commit({{"suite/test.txt", "named like an option"}});
    EXPECT_EQ(sync(git_request(git_details(bare_named.file_url(), commit))).back(), "result");
    const fs::path space = working / "space-1";
    EXPECT_EQ(test_support::read_file(space / "--bare" / "suite/test.txt"), "named like an option");
    EXPECT_EQ(std::distance(fs::directory_iterator(space), fs::directory_iterator()), 1);
}

// What git reads from the password provider for each kind of prompt.
std::string ask_password_provider(const std::string& prompt) {
    auto env = platform::system::current_environment();
    env["GIT_PASSWORD"] = "pa$$ 'word' \\n";
    const auto script = fs::path(std::getenv("ZAT_BINARY_DIR")) / "password_provider.sh";
    auto process = platform::process::Process::spawn({{script.string(), prompt}, env, std::nullopt});
    platform::process::LineReader reader(process.take_output());
    std::string answer;
    for (auto line = reader.read_line(); line.status != platform::process::ReadResult::Status::end;
         line = reader.read_line())
        answer += line.text;
    EXPECT_EQ(process.wait(), 0);
    return answer;
}

TEST(PasswordProvider, AnswersOnlyPasswordPromptsWithThePassword) {
    EXPECT_EQ(ask_password_provider("Password for 'http://agent@127.0.0.1:8080': "), "pa$$ 'word' \\n\n");
    EXPECT_EQ(ask_password_provider("Username for 'http://127.0.0.1:8080': "), "\n");
    EXPECT_EQ(ask_password_provider("Enter passphrase for key '~/.ssh/id_rsa': "), "\n");
}

}  // namespace
