// Downloading asset versions from the sandbox asset server into real folders.
#include <algorithm>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "asset_client_test_support.hpp"
#include "lumora/asset_manager/common/exceptions.hpp"
#include "lumora/asset_manager/common/suite_info.hpp"
#include "support/common/log_capture.hpp"

namespace asset_client_test {
namespace {
namespace am = lumora::asset_manager;
namespace fs = std::filesystem;
using test_support::read_file;
using test_support::write_file;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Both lists are present but empty, so a suite with this file refers to no other suite.
const char* const NO_HELPERS = "{helperSuitesInfo = (); helpedSuitesInfo = (); }";

// Ten files in folders of several depths, plus the ignore rules the sandbox adds.
nlohmann::json ten_files() {
    nlohmann::json files = nlohmann::json::object();
    for (int i = 0; i < 10; ++i) {
        // File i lies in dir(i % 3), is 100 + 37 * i bytes long and repeats the letter 'a' + i. So
        // "dir1/sub/file 4.txt" holds 248 times 'e'; the tests below use these numbers directly.
        // No two files share a size or a content.
        files["dir" + std::to_string(i % 3) + "/sub/file " + std::to_string(i) + ".txt"] =
            std::string(100 + i * 37, static_cast<char>('a' + i));
    }
    return files;
}

class DownloadTest : public ::testing::Test {
protected:
    // The server is shared by the tests, so a fault left behind would hit the next one. This runs
    // even when a test stops at a fatal failure.
    void TearDown() override { server().clear_faults(); }

    // An asset with one version "v1" of `files`; returns its name and ID.
    std::pair<std::string, am::Uuid> add_asset(const nlohmann::json& files, const std::string& type = "Generic") {
        // The name is numbered by unique_name, so the server's answer is the place to learn it.
        const nlohmann::json asset = server().add_asset({{"name", unique_name("Download")},
                                                         {"asset_type", type},
                                                         {"versions", {{{"name", "v1"}, {"files", files}}}}});
        return {asset["name"], asset_id(asset)};
    }

    am::Version download(const am::Uuid& id, bool overwrite = true, am::DownloadProgressReport* report = nullptr) {
        // Neither a version name nor a version ID is given, which selects the latest version. The
        // report may be null.
        return manager_.download_asset(assets_.path(), id, std::nullopt, std::nullopt, overwrite, true, report);
    }

    test_support::TempDir assets_{"zat-assets"};
    AssetManager manager_{sandbox_config()};
};

TEST_F(DownloadTest, FirstDownloadWritesEverythingAndASecondTransfersNothing) {
    const auto [name, id] = add_asset(ten_files());
    RecordingReport first;
    const am::Version version = download(id, true, &first);

    const fs::path folder = assets_.path() / name;
    std::vector<std::string> expected = {".zev/index.json", ".zevignore"};
    // Kept in a variable because items() refers to the object it is called on; a temporary would
    // be gone while the loop still runs.
    const nlohmann::json files = ten_files();
    for (const auto& [path, content] : files.items()) {
        expected.push_back(path);
        EXPECT_EQ(read_file(folder / path), content.get<std::string>());
    }
    // files_under returns its list sorted, so the expectation has to be sorted too.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(files_under(folder), expected);
    EXPECT_EQ(am::AssetManager::get_current_version(name, assets_.path()), version.url);
    // ".zevignore" has just been written from the server and already matches its entry.
    EXPECT_THAT(first.file_counts, ElementsAre(10));
    // Counted by the base class, which RecordingReport calls before it adds its own line.
    EXPECT_EQ(first.files_downloaded, 10);
    EXPECT_DOUBLE_EQ(first.get_percent_complete(), 100.0);

    // Reset here so that the requests of the first download do not count towards the second.
    server().reset_counters();
    RecordingReport second;
    download(id, true, &second);
    EXPECT_THAT(second.events, ElementsAre("start 1", "start version " + name, "files 0", "end version " + name));
    // With no files to transfer the percentage stays at 0 and does not jump to 100, although the
    // version is reported as ended.
    EXPECT_DOUBLE_EQ(second.get_percent_complete(), 0.0);
    EXPECT_EQ(server().counters()["file_requests"], 1);  // the ignore rules, always fetched afresh
}

TEST_F(DownloadTest, OverwriteDecidesWhetherLocalEditsAndExtrasSurvive) {
    nlohmann::json files = ten_files();
    // The asset is a suite this time, so that the suite's ignore rules apply and exclude the
    // Results folder.
    files["SuiteInfo"] = "{helperSuitesInfo = (); helpedSuitesInfo = (); }";
    const auto [name, id] = add_asset(files, "QTE Suite");
    const fs::path folder = assets_.path() / name;
    const std::string edited = "dir0/sub/file 0.txt";
    const std::string removed = "dir1/sub/file 1.txt";

    for (const bool overwrite : {false, true}) {
        SCOPED_TRACE(overwrite ? "overwrite" : "keep");
        // Brings the folder back to the version first. In the second round this also removes the
        // extra file that the "keep" round left.
        download(id, true);
        // File 0 is 100 bytes long, so the edit cannot be noticed by its size; the content has to
        // be compared.
        write_file(folder / edited, std::string(100, 'Z'));  // same size, other content
        fs::remove(folder / removed);
        write_file(folder / "extra/only here.txt", "local");
        write_file(folder / "Results/run.log", "ignored by the suite rules");

        download(id, overwrite);
        EXPECT_EQ(read_file(folder / edited), overwrite ? std::string(100, 'a') : std::string(100, 'Z'));
        // A file that is missing locally is fetched in both modes: keeping local edits does not
        // mean keeping deletions.
        EXPECT_EQ(read_file(folder / removed), std::string(137, 'b'));
        EXPECT_EQ(fs::exists(folder / "extra/only here.txt"), !overwrite);
        // The folder goes together with the last file in it.
        EXPECT_EQ(fs::exists(folder / "extra"), !overwrite);
        // Ignored files survive even an overwriting download.
        EXPECT_EQ(read_file(folder / "Results/run.log"), "ignored by the suite rules");
    }
}

TEST_F(DownloadTest, DependenciesComeAlongAndSuiteInfoPointsAtThem) {
    const std::string helper = unique_name("Helper");
    const std::string other = unique_name("Other");
    server().add_asset(
        {{"name", helper},
         {"versions",
          {{{"name", "h1"}, {"files", {{"SuiteInfo", "{helperSuitesInfo = (); helpedSuitesInfo = (); }"}}}}}}});
    // Three ways to name a helper: the downloaded dependency as a sibling, the same suite below
    // <Suite_Root>, and a suite that is not a dependency of this version. Just the first is
    // expected to be rewritten.
    const std::string suite_info = "{helperSuitesInfo = ({filePath = \"../" + helper +
                                   "\"; }, {filePath = \"<Suite_Root>/" + helper + "\"; }, {filePath = \"../" + other +
                                   "\"; }); helpedSuitesInfo = (); }";
    const nlohmann::json main = server().add_asset({{"name", unique_name("Main")},
                                                    {"versions",
                                                     {{{"name", "m1"},
                                                       {"files", {{"SuiteInfo", suite_info}}},
                                                       {"dependencies", {{{"asset", helper}, {"version", "h1"}}}}}}}});
    // Fetched through the underlying client, to have the version's ID without downloading
    // anything.
    const am::Version wanted = *manager_.client().get_latest_asset_version(asset_id(main));

    RecordingReport report;
    // Named by version ID: the asset ID and version name given with it are ignored.
    const am::Version found = manager_.download_asset(assets_.path(),
                                                      *am::parse_uuid("00000000-0000-4000-8000-000000000000"),
                                                      "no such version", wanted.id(), true, true, &report);
    EXPECT_EQ(found, wanted);
    const std::string main_name = main["name"];
    // Both versions are prepared, one after the other, before any file moves; then they transfer together.
    ASSERT_EQ(report.events.size(), 9u);
    EXPECT_THAT(std::vector<std::string>(report.events.begin(), report.events.begin() + 5),
                ElementsAre("start 2", "start version " + main_name, "files 1", "start version " + helper, "files 1"));
    // The two versions transfer at the same time, so the order of the last four events is not
    // fixed.
    EXPECT_THAT(std::vector<std::string>(report.events.begin() + 5, report.events.end()),
                ::testing::UnorderedElementsAre("file", "file", "end version " + main_name, "end version " + helper));
    const auto helpers =
        am::SuiteInfoModifier(am::ReadWriteSuiteInfo(assets_.path() / main_name / "SuiteInfo").get_suite_info_dict())
            .get_helper_suites();
    // The sibling path became the absolute path of the folder downloaded beside the suite. The
    // <Suite_Root> form and the unknown suite are left as they were, in their old order.
    EXPECT_THAT(helpers, ElementsAre((assets_.path() / helper).string(), "<Suite_Root>/" + helper, "../" + other));
}

TEST_F(DownloadTest, OneMissingFileAmongTenFailsTheDownloadAfterTheOthersAreWritten) {
    const auto [name, id] = add_asset(ten_files());
    // One path answers 404 while the other nine are served as usual.
    server().set_faults({{"file_status", {{"path", "dir1/sub/file 4.txt"}, {"status", 404}}}});
    // The cause is logged under "root"; the exception carries just the number of failed files and
    // points to the log.
    test_support::LogCapture root({"root"});
    try {
        download(id);
        FAIL() << "no exception";
    } catch (const am::AssetManagerException& error) {
        EXPECT_EQ(std::string(error.what()), "Failed to download 1 files, see log for details");
    }
    EXPECT_TRUE(root.contains("status code: 404"));
    // The nine other files plus .zevignore and the index, which is there although the download
    // failed.
    EXPECT_EQ(files_under(assets_.path() / name).size(), 2u + 9u);
}

TEST_F(DownloadTest, DamagedTransfersNeverReplaceThePreviousFile) {
    const std::string path = "dir2/sub/file 2.txt";
    // The first fault sends 50 of the file's 174 bytes, the second damages its content. Each round
    // uses an asset of its own, so nothing carries over.
    for (const nlohmann::json& fault : {nlohmann::json{{"truncate", {{"path", path}, {"bytes", 50}}}},
                                        nlohmann::json{{"corrupt", {{"path", path}}}}}) {
        SCOPED_TRACE(fault.dump());
        const auto [name, id] = add_asset(ten_files());
        const fs::path file = assets_.path() / name / path;
        // Written before the first download, so there is something to lose: the folder exists
        // already and the file differs from the version's.
        write_file(file, "the previous content");
        server().set_faults(fault);
        EXPECT_THROW(download(id), am::AssetManagerException);
        EXPECT_EQ(read_file(file), "the previous content");
        // Transfers use a file ending in ".part" beside the target, and a failed one must clean it
        // up.
        for (const std::string& left : files_under(file.parent_path())) {
            EXPECT_FALSE(left.ends_with(".part")) << "a partial file is left: " << left;
        }

        // With the fault gone the same call replaces the old file, so the failed attempt left
        // nothing that stands in the way.
        server().clear_faults();
        download(id);
        EXPECT_EQ(read_file(file), std::string(174, 'c'));
    }
}

// The helper's transfer gets no answer; the main version fails at once and the helper is stopped where it
// stands rather than waited for until its time-out, and never reported complete.
TEST_F(DownloadTest, AFailedVersionStopsTheOthersWithoutWaitingForThem) {
    const std::string helper = unique_name("Stalled");
    server().add_asset({{"name", helper},
                        {"asset_type", "Generic"},
                        {"versions", {{{"name", "h1"}, {"files", {{"slow.txt", "s"}}}}}}});
    // The failing asset depends on the stalled one, so one call downloads both.
    const nlohmann::json main = server().add_asset({{"name", unique_name("Failing")},
                                                    {"asset_type", "Generic"},
                                                    {"versions",
                                                     {{{"name", "m1"},
                                                       {"files", {{"missing.txt", "m"}}},
                                                       {"dependencies", {{{"asset", helper}, {"version", "h1"}}}}}}}});
    server().set_faults(
        {{"stall", {{"path", "slow.txt"}}}, {"file_status", {{"path", "missing.txt"}, {"status", 404}}}});
    AssetManagerConfig config = sandbox_config();
    // Twice the limit checked below: a download that waited for the stalled transfer to time out
    // would take 120 seconds and exceed the 60 allowed.
    config.download_timeout = std::chrono::seconds(120);
    AssetManager manager(config);
    RecordingReport report;

    const auto start = std::chrono::steady_clock::now();
    try {
        manager.download_asset(assets_.path(), asset_id(main), std::nullopt, std::nullopt, true, true, &report);
        FAIL() << "no exception";
    } catch (const am::AssetManagerException& error) {
        // One failed file, not two: the helper's transfer was stopped and is not counted as a
        // failure.
        EXPECT_EQ(std::string(error.what()), "Failed to download 1 files, see log for details");
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
    EXPECT_THAT(report.events, ::testing::Not(::testing::Contains("end version " + helper)));
    EXPECT_FALSE(fs::exists(assets_.path() / helper / "slow.txt"));
}

TEST_F(DownloadTest, BusyFileStoreIsRetried) {
    const auto [name, id] = add_asset(ten_files());
    // Only the transfers of one file are busy: the ignore-rules fetch (which retries on its own) gets none.
    server().set_faults({{"burst", {{"status", 503}, {"count", 3}, {"path", "dir1/sub/file 4.txt"}}}});
    download(id);
    EXPECT_EQ(read_file(assets_.path() / name / "dir1/sub/file 4.txt"), std::string(248, 'e'));
    // The ten files, .zevignore and the index.
    EXPECT_EQ(files_under(assets_.path() / name).size(), 12u);
}

TEST_F(DownloadTest, IndexEntriesThatLeaveTheAssetFolderAreRefused) {
    // Real remote paths: only the check of the local path stands between these entries and the disk.
    const std::string outside = (assets_.path() / "absolute.txt").string();
    // The three extra entries climb out directly, climb out after first entering a subfolder, and
    // name an absolute path. Their remote path and size are those of ok.txt, whose content "fine"
    // has 4 bytes, so nothing but the local path can make them fail.
    const nlohmann::json asset = server().add_asset(
        {{"name", unique_name("Escape")},
         {"asset_type", "Generic"},
         {"versions",
          {{{"name", "v1"},
            {"files", {{"ok.txt", "fine"}}},
            {"extra_entries",
             {{{"local_path", "../escaped.txt"}, {"remote_path", "{version_url}/files/ok.txt"}, {"size", 4}},
              {{"local_path", "sub/../../escaped.txt"}, {"remote_path", "{version_url}/files/ok.txt"}, {"size", 4}},
              {{"local_path", outside}, {"remote_path", "{version_url}/files/ok.txt"}, {"size", 4}}}}}}}});
    try {
        download(asset_id(asset));
        FAIL() << "no exception";
    } catch (const am::AssetManagerException& error) {
        // All three are refused, and as failures, not silently; ok.txt is still written.
        EXPECT_EQ(std::string(error.what()), "Failed to download 3 files, see log for details");
    }
    // The first two entries both lead to this path, one level above the asset folder.
    EXPECT_FALSE(fs::exists(assets_.path() / "escaped.txt"));
    EXPECT_FALSE(fs::exists(outside));
    EXPECT_EQ(read_file(assets_.path() / asset["name"].get<std::string>() / "ok.txt"), "fine");
}

TEST_F(DownloadTest, ServerDataNeverWritesTheBookkeepingFolderOrIgnoredFiles) {
    // Entries naming the client's own index and a result file that the suite rules exclude.
    const nlohmann::json asset = server().add_asset(
        {{"name", unique_name("Bookkeeping")},
         {"versions",
          {{{"name", "v1"},
            {"files", {{"SuiteInfo", NO_HELPERS}, {"ok.txt", "fine"}}},
            {"extra_entries",
             {{{"local_path", ".zev/index.json"}, {"remote_path", "{version_url}/files/ok.txt"}, {"size", 4}},
              {{"local_path", "Results/run.log"}, {"remote_path", "{version_url}/files/ok.txt"}, {"size", 4}},
              {{"local_path", "Results/new.log"}, {"remote_path", "{version_url}/files/ok.txt"}, {"size", 4}}}}}}}});
    const fs::path folder = assets_.path() / asset["name"].get<std::string>();
    // Placed before the first download, at a path that one of the entries also names.
    write_file(folder / "Results/run.log", "the user's results");
    const test_support::LogCapture log({"versioned-asset-manager"});
    RecordingReport report;

    // Overwriting is on, and the ignored file must still keep the user's content.
    const am::Version version = download(asset_id(asset), true, &report);
    // The index holds the real version and not the "fine" that the entry would have put there.
    EXPECT_EQ(am::AssetManager::get_current_version(asset["name"], assets_.path()), version.url);
    EXPECT_EQ(read_file(folder / "Results/run.log"), "the user's results");
    EXPECT_FALSE(fs::exists(folder / "Results/new.log"));
    // SuiteInfo and ok.txt. The three extra entries are left out before the counting, so the
    // download succeeds, unlike one with entries that lead out of the folder.
    EXPECT_THAT(report.file_counts, ElementsAre(2));
    EXPECT_TRUE(log.contains("Skipping .zev/index.json of version " + version.url));
}

// Links lead out of the asset folder in place of the bookkeeping files and of a SuiteInfo whose target
// matches the version's (so the comparison alone would keep it).
TEST_F(DownloadTest, LinksPlantedInTheAssetFolderAreReplacedNeverWrittenThrough) {
    nlohmann::json files = ten_files();
    files["SuiteInfo"] = NO_HELPERS;
    const auto [name, id] = add_asset(files, "QTE Suite");
    const fs::path folder = assets_.path() / name;
    const test_support::TempDir elsewhere{"zat-elsewhere"};
    write_file(elsewhere.path() / "precious.txt", "not the rules");
    write_file(elsewhere.path() / "SuiteInfo", NO_HELPERS);
    fs::create_directories(elsewhere.path() / "folder");
    // The asset folder has to exist before links can be put in it; the download then meets a
    // folder it did not create.
    fs::create_directories(folder);
    fs::create_symlink(elsewhere.path() / "precious.txt", folder / ".zevignore");
    fs::create_directory_symlink(elsewhere.path() / "folder", folder / ".zev");
    fs::create_symlink(elsewhere.path() / "SuiteInfo", folder / "SuiteInfo");

    // Three things are replaced here: a linked file with other content, a linked folder, and a
    // linked file with the very content of the version, which must become a file of its own all
    // the same.
    const am::Version version = download(id);
    EXPECT_EQ(read_file(elsewhere.path() / "precious.txt"), "not the rules");
    EXPECT_EQ(read_file(elsewhere.path() / "SuiteInfo"), NO_HELPERS);
    // Had the link at .zev been followed, the index would be in here.
    EXPECT_TRUE(fs::is_empty(elsewhere.path() / "folder"));
    for (const char* replaced : {".zevignore", ".zev", "SuiteInfo"})
        EXPECT_FALSE(fs::is_symlink(folder / replaced)) << replaced;
    EXPECT_EQ(am::AssetManager::get_current_version(name, assets_.path()), version.url);
}

// A link to a folder outside, planted in the asset folder (or as it): the walk lists the link and never what it
// leads to, a delete takes the link alone, and no file of the version is written through it.
TEST_F(DownloadTest, WhatALinkLeadsToIsNeverListedDeletedOrWritten) {
    // With overwriting, a link that the version does not know is removed, and a link where the
    // version has a folder gives way to that folder. When local content is kept, the link at docs
    // stays and docs/a.txt cannot be written. A link in place of the whole asset folder is refused
    // outright.
    const struct {
        const char* link;  // inside the assets folder
        bool overwrite;
        const char* failure;  // none when the download succeeds
    } cases[] = {{"{asset}/extra", true, nullptr},
                 {"{asset}/docs", true, nullptr},
                 {"{asset}/docs", false, "Failed to download 1 files, see log for details"},
                 {"{asset}", true, "is a link: nothing is synchronised through it"}};
    for (const auto& each : cases) {
        const auto [name, id] = add_asset({{"docs/a.txt", "from the server"}, {"b.txt", "b"}});
        std::string link = each.link;
        // 7 is the length of "{asset}", which stands for the name that is not known until the
        // asset has been added.
        link.replace(link.find("{asset}"), 7, name);
        SCOPED_TRACE(link + (each.overwrite ? " overwrite" : " keep"));
        const test_support::TempDir outside{"zat-outside"};
        write_file(outside.path() / "kept.txt", "not the asset's");
        // For the case where the link is the asset folder itself, the parent is the assets folder,
        // which exists already; that is no error here.
        fs::create_directories((assets_.path() / link).parent_path());
        fs::create_directory_symlink(outside.path(), assets_.path() / link);

        try {
            download(id, each.overwrite);
            EXPECT_EQ(each.failure, nullptr);
        } catch (const am::AssetManagerException& error) {
            // Stops the test on an unexpected exception, because the next line must not build a
            // matcher from a null pointer.
            ASSERT_NE(each.failure, nullptr) << error.what();
            EXPECT_THAT(error.what(), HasSubstr(each.failure));
        }
        // Checked for successes and failures alike: nothing was added to the outside folder, and
        // its file is still there.
        EXPECT_EQ(files_under(outside.path()), std::vector<std::string>{"kept.txt"});
        EXPECT_EQ(read_file(outside.path() / "kept.txt"), "not the asset's");
        if (!each.failure) {
            EXPECT_EQ(read_file(assets_.path() / name / "docs/a.txt"), "from the server");
        }
    }
}

// Version 1 has the folder docs, version 2 a file docs; syncing back and forth works every time, and a
// folder that holds what the sync keeps is never removed.
TEST_F(DownloadTest, AFolderAndAFileTakeEachOthersPlace) {
    const nlohmann::json asset = server().add_asset(
        {{"name", unique_name("Shapes")},
         {"versions",
          {{{"name", "v1"},
            {"files", {{"SuiteInfo", NO_HELPERS}, {"docs/x/a.txt", "in a folder"}, {"T.suite/t.txt", "test"}}}},
           {{"name", "v2"},
            {"files", {{"SuiteInfo", NO_HELPERS}, {"docs", "now a file"}, {"T.suite", "also a file"}}}}}}});
    const am::Uuid id = asset_id(asset);
    const fs::path folder = assets_.path() / asset["name"].get<std::string>();
    // Goes from folder to file and back, so both replacements are exercised.
    for (const std::string version : {"v1", "v2", "v1"}) {
        SCOPED_TRACE(version);
        manager_.download_asset(assets_.path(), id, version);
        EXPECT_EQ(fs::is_directory(folder / "docs"), version == "v1");
        // When docs is a file, exists() reports the path below it as absent and does not throw.
        EXPECT_EQ(fs::exists(folder / "docs/x"), version == "v1");
    }
    EXPECT_EQ(read_file(folder / "docs/x/a.txt"), "in a folder");

    // Results inside a suite folder are the user's (the suite rules exclude them).
    write_file(folder / "T.suite/Results/run.log", "kept");
    try {
        manager_.download_asset(assets_.path(), id, "v2");
        FAIL() << "no exception";
    } catch (const am::AssetManagerException& error) {
        // The message names the folder that could not be replaced, so the user knows where to
        // look.
        EXPECT_THAT(error.what(), HasSubstr((folder / "T.suite").string()));
    }
    EXPECT_EQ(read_file(folder / "T.suite/Results/run.log"), "kept");
    // docs was turned into a file even though the download failed: one obstacle does not hold back
    // the other changes.
    EXPECT_EQ(read_file(folder / "docs"), "now a file");
}

TEST_F(DownloadTest, LongNamesDownloadAndReplacedFilesKeepTheirPermissions) {
    // 251 letters and the four of ".txt" make 255, so a temporary name made by adding an ending to
    // this one would be too long.
    const std::string long_name = std::string(251, 'n') + ".txt";  // the most a file name may have here
    const nlohmann::json asset =
        server().add_asset({{"name", unique_name("Names")},
                            {"asset_type", "Generic"},
                            {"versions",
                             {{{"name", "v1"}, {"files", {{long_name, "one"}, {"run.sh", "echo 1"}}}},
                              {{"name", "v2"}, {"files", {{long_name, "two"}, {"run.sh", "echo 22"}}}}}}});
    const am::Uuid id = asset_id(asset);
    const fs::path folder = assets_.path() / asset["name"].get<std::string>();
    manager_.download_asset(assets_.path(), id, "v1");
    EXPECT_EQ(read_file(folder / long_name), "one");
    const auto executable = fs::perms(0755);
    // The server's data says nothing of permissions here; the user sets them locally between the
    // two downloads.
    fs::permissions(folder / "run.sh", executable);

    manager_.download_asset(assets_.path(), id, "v2");
    EXPECT_EQ(read_file(folder / long_name), "two");
    EXPECT_EQ(read_file(folder / "run.sh"), "echo 22");
    // The content is the new one, but the mode set by the user is still in place after the
    // replacement.
    EXPECT_EQ(fs::status(folder / "run.sh").permissions() & fs::perms::all, executable);
}

TEST_F(DownloadTest, ABodyLongerThanItsIndexEntryIsRefused) {
    // small.txt is announced with 10 bytes, but its remote path leads to big.bin, whose body is 4
    // MiB. The regular entry for big.bin gives its true size and must succeed.
    const nlohmann::json asset = server().add_asset(
        {{"name", unique_name("Long")},
         {"asset_type", "Generic"},
         {"versions",
          {{{"name", "v1"},
            {"files", {{"big.bin", std::string(4 << 20, 'b')}}},
            {"extra_entries",
             {{{"local_path", "small.txt"}, {"remote_path", "{version_url}/files/big.bin"}, {"size", 10}}}}}}}});
    const fs::path folder = assets_.path() / asset["name"].get<std::string>();
    // The reason for the refusal is found in the log, so the capture has to start before the
    // download.
    test_support::LogCapture root({"root"});
    EXPECT_THROW(download(asset_id(asset)), am::AssetManagerException);
    EXPECT_TRUE(root.contains("is longer than the 10 bytes of its index entry"));
    EXPECT_FALSE(fs::exists(folder / "small.txt"));
    // The full listing also shows that no partial file of small.txt is left, while big.bin
    // arrived.
    EXPECT_THAT(files_under(folder), ElementsAre(".zev/index.json", ".zevignore", "big.bin"));
}

TEST_F(DownloadTest, BadArgumentsAndUnknownVersionsFailBeforeTouchingTheFolder) {
    try {
        // With neither an asset ID nor a version ID there is nothing to look up, so this is an
        // argument error and not one of the asset manager's own exceptions.
        manager_.download_asset(assets_.path());
        FAIL() << "no exception";
    } catch (const std::invalid_argument& error) {
        EXPECT_EQ(std::string(error.what()), "asset_id and version_id cannot both be None");
    }
    const auto [name, id] = add_asset(ten_files());
    // The asset exists, so the failure is about the version name alone.
    EXPECT_THROW(manager_.download_asset(assets_.path(), id, "v9"), am::VersionDoesNotExistException);
    // Not even an empty asset folder is created: the version is resolved before the disk is
    // touched.
    EXPECT_TRUE(fs::is_empty(assets_.path()));
}

}  // namespace
}  // namespace asset_client_test
