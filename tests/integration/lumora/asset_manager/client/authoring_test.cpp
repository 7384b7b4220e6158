// Authoring assets against the sandbox asset server: create, download elsewhere, lock, save, publish,
// unlock, save-and-publish, dependencies, archiving, with two users separated by the lock.
#include <functional>
#include <map>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "asset_client_test_support.hpp"
#include "lumora/asset_manager/common/exceptions.hpp"
#include "lumora/asset_manager/common/uuid_text.hpp"
#include "support/common/log_capture.hpp"

namespace asset_client_test {
namespace {
namespace am = lumora::asset_manager;
namespace fs = std::filesystem;
using test_support::read_file;
using test_support::write_file;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

using Tree = std::map<std::string, std::string>;

// Every file under `folder` with its bytes, the bookkeeping folder left out.
Tree tree_of(const fs::path& folder) {
    Tree tree;
    for (const std::string& path : files_under(folder)) {
        // The slash in the prefix matters: ".zevignore" does not match it, so the ignore rules
        // stay in the tree and take part in every comparison.
        if (!path.starts_with(".zev/")) tree[path] = read_file(folder / path);
    }
    return tree;
}

void write_tree(const fs::path& folder, const Tree& tree) {
    for (const auto& [path, bytes] : tree) write_file(folder / path, bytes);
}

// Builds a SuiteInfo whose helpers lie beside the suite: {"A", "B"} gives two entries with the
// paths "../A" and "../B", separated by a comma. An empty list leaves "()", and a name given twice
// is written twice.
std::string suite_info_naming(const std::vector<std::string>& helpers) {
    std::string list;
    for (const std::string& helper : helpers)
        list += (list.empty() ? "" : ", ") + ("{filePath = \"../" + helper + "\"; }");
    return "{helperSuitesInfo = (" + list + "); helpedSuitesInfo = (); }";
}

// Keeps the order of the answer, so a test can check that older versions come first.
std::vector<std::string> version_names(const std::vector<am::Version>& versions) {
    std::vector<std::string> names;
    for (const am::Version& version : versions) names.push_back(version.name);
    return names;
}

std::vector<std::string> asset_names(const std::vector<am::Version>& versions) {
    std::vector<std::string> names;
    for (const am::Version& version : versions) names.push_back(version.asset.name);
    // Sorted, unlike version_names, so that expectations do not depend on the order in which
    // dependencies are listed.
    std::sort(names.begin(), names.end());
    return names;
}

// Both users work against one shared server but in separate folders that are new for each test.
// The assets live on that server, which is why the tests take their names from unique_name. The
// folders are declared before the managers and so outlive them.
class AuthoringTest : public ::testing::Test {
protected:
    // A generic asset created from `tree` in the author's folder; returns its ID.
    am::Uuid create_generic(const std::string& name, const Tree& tree) {
        write_tree(author_dir_.path() / name, tree);
        // The empty rules and the GENERIC type keep suite handling out of it, so the uploaded
        // files are those of `tree`. The version is named "version-1", which the tests rely on
        // later.
        const am::Version version =
            author_.create_asset(author_dir_.path() / name, am::IgnoreRules{}, "version-1", am::AssetType::GENERIC);
        return *version.asset.id;
    }

    // The asset's latest version in a fresh folder of `manager`'s user; returns that asset folder.
    fs::path checkout(AssetManager& manager, const am::Uuid& id, const fs::path& assets_dir,
                      const std::optional<std::string>& version_name = std::nullopt) {
        // Without a version name the latest version is taken. The asset folder is named after the
        // asset, so a second checkout into the same `assets_dir` updates the folder that is
        // already there.
        const am::Version version = manager.download_asset(assets_dir, id, version_name);
        return assets_dir / version.asset.name;
    }

    test_support::TempDir author_dir_{"zat-author"};
    test_support::TempDir editor_dir_{"zat-editor"};
    // Two users: the author is the sandbox's asset administrator, the editor the agent's client.
    AssetManager author_{sandbox_config(AssetStoreServer::SERVER_CLIENT_ID)};
    AssetManager editor_{sandbox_config()};
};

// Content that careless handling would damage: a file of five bytes that starts with a zero byte
// and ends in a Windows line ending, names with a space and with UTF-8 letters, and nested
// folders. The explicit length 5 is needed because a plain literal would end at its first zero
// byte.
const Tree ORIGINAL = {
    {"a.txt", "first"},
    {"deep/er/b b.bin", std::string("\0\x01\xff\r\n", 5)},
    {"gone.txt", "to be deleted"},
    {"sub/\xc3\xa9t\xc3\xa9.txt", "unicode name"},
};

TEST_F(AuthoringTest, RoundTripThroughLockSavePublishUnlockKeepsEveryByte) {
    const std::string name = unique_name("RoundTrip", "");
    const am::Uuid id = create_generic(name, ORIGINAL);
    // Creation leaves no archive behind and records the uploaded version in the author's folder,
    // so that folder counts as being at version-1 without a download.
    EXPECT_FALSE(fs::exists(am::AssetManager::_get_tar_path(author_dir_.path() / name)));
    EXPECT_EQ(am::AssetManager::_get_current_client_version(author_dir_.path() / name),
              author_.get_latest_asset_version(id)->url);

    const fs::path edited = checkout(editor_, id, editor_dir_.path());
    EXPECT_EQ(tree_of(edited), tree_of(author_dir_.path() / name));
    // One edit of each kind, so that every list in the change set below has exactly one entry:
    // a.txt modified, new/c.txt added, gone.txt deleted.
    write_file(edited / "a.txt", "first, edited");
    write_file(edited / "new/c.txt", "added");
    fs::remove(edited / "gone.txt");

    // The lock is taken after the edits: local changes do not hinder it, since what counts is that
    // the folder was checked out at the latest version.
    EXPECT_EQ(editor_.lock_asset(id, editor_dir_.path()).asset_name, name);
    const am::Version saved = editor_.save_asset(id, editor_dir_.path());
    EXPECT_EQ(saved.name, "__UNPUBLISHED__");
    // The save leaves its change set in the bookkeeping folder, where it can be read back after
    // the upload.
    const auto changes = am::Changes::from_json(nlohmann::json::parse(read_file(edited / ".zev" / "changes.json")));
    EXPECT_THAT(changes.added, ElementsAre("new/c.txt"));
    EXPECT_THAT(changes.deleted_local_paths(), ElementsAre("gone.txt"));
    EXPECT_THAT(changes.modified_local_paths(), ElementsAre("a.txt"));
    // The folder now counts as being at the unpublished version, the one its content matches.
    EXPECT_EQ(am::AssetManager::_get_current_client_version(edited), saved.url);

    // The unpublished work and the lock belong to the editor alone.
    EXPECT_THROW(author_.get_asset_version(id, "__UNPUBLISHED__"), am::VersionDoesNotExistException);
    EXPECT_THROW(author_.lock_asset(id, author_dir_.path()), am::AssetLockedException);
    EXPECT_THROW(author_.save_asset(id, author_dir_.path()), am::AssetLockedException);
    // Both users can read the lock details, and both are told the same holder.
    EXPECT_EQ(author_.get_asset_lock_details(id)->user, editor_.get_asset_lock_details(id)->user);

    // The URL stays that of the saved version: publishing gives the saved work its name and
    // uploads nothing new.
    EXPECT_EQ(editor_.publish_asset_version(id, "version-2")->url, saved.url);
    editor_.unlock_asset(id, editor_dir_.path());
    // After the unlock not even the former holder gets lock details; a missing lock is an
    // exception, not an empty answer.
    EXPECT_THROW(editor_.get_asset_lock_details(id), am::AssetLockDoesNotExistException);

    // The author's folder still holds version-1, so this is an update in place. The trees can
    // match only if gone.txt was removed as well as a.txt rewritten and new/c.txt added.
    checkout(author_, id, author_dir_.path());
    EXPECT_EQ(tree_of(author_dir_.path() / name), tree_of(edited));
    EXPECT_THAT(version_names(author_.list_asset_versions(id)), ElementsAre("version-1", "version-2"));

    // A folder left at the first version may not take the lock.
    test_support::TempDir stale_dir("zat-stale");
    // version-2 is the latest by now, so a new folder filled with version-1 is behind from the
    // start.
    checkout(editor_, id, stale_dir.path(), "version-1");
    EXPECT_THROW(editor_.lock_asset(id, stale_dir.path()), am::VersionIsNotLatestException);
}

TEST_F(AuthoringTest, UnlockDiscardsUnpublishedWorkWhichThenShowsAsLocalChanges) {
    const am::Uuid id = create_generic(unique_name("Discard", ""), ORIGINAL);
    const fs::path edited = checkout(editor_, id, editor_dir_.path());
    editor_.lock_asset(id, editor_dir_.path());
    write_file(edited / "a.txt", "edited, saved, never published");
    editor_.save_asset(id, editor_dir_.path());
    // Saving again with nothing changed still uploads, an empty change set and an empty archive.
    const am::Version again = editor_.save_asset(id, editor_dir_.path());
    // The second save is compared with the first save and not with version-1, otherwise a.txt
    // would be listed as modified again. The text is compared exactly, so the three keys must be
    // there even when their lists are empty.
    EXPECT_EQ(read_file(edited / ".zev" / "changes.json"), R"({"added":[],"deleted":[],"modified":[]})");
    EXPECT_EQ(again.name, "__UNPUBLISHED__");

    // The unlock drops the unpublished version on the server and sets the folder's recorded
    // version back to version-1, but leaves the files alone. The edited a.txt therefore differs
    // from the recorded version again and shows up in the report below.
    editor_.unlock_asset(id, editor_dir_.path());
    EXPECT_THAT(version_names(editor_.list_asset_versions(id)), ElementsAre("version-1"));
    EXPECT_EQ(am::AssetManager::_get_current_client_version(edited), editor_.get_asset_version(id, "version-1")->url);
    const am::AssetReport report = editor_.report_changes(id, editor_dir_.path());
    EXPECT_EQ(report, (am::AssetReport{{"added", {}}, {"deleted", {}}, {"modified", {"a.txt"}}}));
}

TEST_F(AuthoringTest, SaveAndPublishNeedsNoLockButRespectsAnotherUsersLock) {
    const am::Uuid id = create_generic(unique_name("Publish", ""), ORIGINAL);
    const fs::path edited = checkout(editor_, id, editor_dir_.path());
    write_file(edited / "a.txt", "published in one step");
    // No lock was taken before this call, and the next check but one shows that none is left after
    // it.
    const am::Version published = editor_.save_and_publish_new_asset_version(id, editor_dir_.path(), "release 2");
    EXPECT_EQ(published.name, "release 2");
    EXPECT_THROW(editor_.get_asset_lock_details(id), am::AssetLockDoesNotExistException);
    EXPECT_EQ(am::AssetManager::_get_current_client_version(edited), published.url);

    // The author must be at "release 2" before locking, because a folder at an older version may
    // not take the lock.
    const fs::path other = checkout(author_, id, author_dir_.path());
    EXPECT_EQ(tree_of(other), tree_of(edited));
    author_.lock_asset(id, author_dir_.path());
    // This edit stays in the folder through both refusals, so neither of them can be put down to
    // there being nothing to save.
    write_file(edited / "a.txt", "refused");
    EXPECT_THROW(editor_.save_and_publish_new_asset_version(id, editor_dir_.path(), "release 3"),
                 am::AssetLockedException);
    author_.unlock_asset(id, author_dir_.path());
    // The author's lock is released first, so that the version name, which is already taken, is
    // the one obstacle left.
    EXPECT_THROW(editor_.save_and_publish_new_asset_version(id, editor_dir_.path(), "release 2"),
                 am::VersionAlreadyExistsException);
}

// A save that fails leaves the folder at the version it holds: claiming the newer one would let a later
// lock take the folder for up to date.
TEST_F(AuthoringTest, ReportChangesAndAFailedSaveLeaveTheIndex) {
    const am::Uuid id = create_generic(unique_name("Index", ""), ORIGINAL);
    const fs::path behind = checkout(editor_, id, editor_dir_.path());
    // The folder is looked up by the asset's name on the server, since create_generic returns just
    // the ID.
    write_file(author_dir_.path() / author_.get_asset(id)->name / "a.txt", "moved on");
    const am::Version newer = author_.save_and_publish_new_asset_version(id, author_dir_.path(), "version-2");
    const std::string index_before = read_file(behind / ".zev" / "index.json");

    // The editor has changed nothing, yet a.txt is reported as modified: the report compares the
    // folder with the latest version on the server, not with the version the folder was downloaded
    // at.
    const am::AssetReport report = editor_.report_changes(id, editor_dir_.path());
    EXPECT_EQ(report, (am::AssetReport{{"added", {}}, {"deleted", {}}, {"modified", {"a.txt"}}}));
    EXPECT_EQ(read_file(behind / ".zev" / "index.json"), index_before);

    // Unlike the one-step save and publish, a plain save needs the lock, and the editor does not
    // hold it. The index must stay byte for byte the same, and no archive may remain from the
    // attempt.
    EXPECT_THROW(editor_.save_asset(id, editor_dir_.path()), am::AssetLockRequiredException);
    EXPECT_EQ(read_file(behind / ".zev" / "index.json"), index_before);
    EXPECT_NE(am::AssetManager::_get_current_client_version(behind), newer.url);
    EXPECT_FALSE(fs::exists(am::AssetManager::_get_tar_path(behind)));
}

// Folder links and links that lead nowhere are left out of a save as they are out of a creation; an
// indexed file that became such a link counts as deleted.
TEST_F(AuthoringTest, LinksThatLeadToNoFileAreLeftOutOfCreateAndSaveAlike) {
    const std::string name = unique_name("Links", "");
    const fs::path folder = author_dir_.path() / name;
    write_tree(folder, {{"a.txt", "one"}, {"sub/b.txt", "two"}});
    // Link targets are relative to the asset folder. "missing" does not exist, while "sub" is a
    // real folder whose b.txt would turn up a second time if the folder link were followed.
    fs::create_symlink("missing", folder / "dangling");
    fs::create_directory_symlink("sub", folder / "folder link");
    const am::Uuid id = *author_.create_asset(folder, am::IgnoreRules{}, "version-1", am::AssetType::GENERIC).asset.id;

    author_.lock_asset(id, author_dir_.path());
    // Links planted in place of the save's own files in .zev are replaced, not written through.
    const test_support::TempDir elsewhere("zat-authoring-elsewhere");
    // Creating a link fails when its path exists, so this also relies on neither the creation nor
    // the lock having left a change set or an archive. The targets hold known text, so a write
    // through a link would show.
    for (const fs::path& own : {am::AssetManager::_get_changes_path(folder), am::AssetManager::_get_tar_path(folder)}) {
        write_file(elsewhere.path() / own.filename(), "precious");
        fs::create_symlink(elsewhere.path() / own.filename(), own);
    }
    write_file(folder / "c.txt", "three");
    fs::remove(folder / "a.txt");
    // The name a.txt is still in the index but now leads nowhere. It is expected under "deleted"
    // and not under "modified", and c.txt is the one addition.
    fs::create_symlink("nowhere", folder / "a.txt");
    const am::AssetReport expected{{"added", {"c.txt"}}, {"deleted", {"a.txt"}}, {"modified", {}}};
    EXPECT_EQ(author_.report_changes(id, author_dir_.path()), expected);
    author_.save_asset(id, author_dir_.path());
    author_.publish_asset_version(id, "version-2");
    author_.unlock_asset(id, author_dir_.path());

    const fs::path copy = checkout(editor_, id, editor_dir_.path());
    // None of the three links reaches the other user. The .zevignore was not written by this test:
    // even with empty rules the asset gets one that excludes the bookkeeping folder.
    EXPECT_EQ(tree_of(copy), (Tree{{".zevignore", ".zev/"}, {"c.txt", "three"}, {"sub/b.txt", "two"}}));
    // Both link targets kept their text, so the save put its own files in place of the links.
    EXPECT_EQ(tree_of(elsewhere.path()), (Tree{{"changes.json", "precious"}, {name + ".tar.gz", "precious"}}));
}

TEST_F(AuthoringTest, EngineSuiteDependenciesComeFromItsSuiteInfoOnceAndAreCheckedAgainstTheServer) {
    std::map<std::string, am::Uuid> helpers;
    // Three small assets to depend on, each with a version-1. The map is keyed by the plain stem
    // because the real names carry a number.
    for (const std::string stem : {"A", "B", "C"}) {
        const std::string name = unique_name(stem);
        helpers[stem] = create_generic(name, {{"h.txt", stem}});
    }
    // Asks the server for the numbered name, e.g. "B" becomes something like "B-7.suite".
    const auto name_of = [&](const std::string& stem) { return author_.get_asset(helpers[stem])->name; };

    // The generic asset ignores its SuiteInfo; the engine suite names B twice and C once.
    const std::string suite = unique_name("Deps");
    // B is named twice to show that the repeated entry makes a single dependency.
    write_file(author_dir_.path() / suite / "SuiteInfo", suite_info_naming({name_of("B"), name_of("C"), name_of("B")}));
    // Created with the default rules, version name and type; with these the SuiteInfo is read for
    // dependencies, while the GENERIC asset below has one naming A and gets none.
    const am::Version created = author_.create_asset(author_dir_.path() / suite);
    const std::string generic = unique_name("GenericWithSuiteInfo", "");
    write_file(author_dir_.path() / generic / "SuiteInfo", suite_info_naming({name_of("A")}));
    const am::Version plain =
        author_.create_asset(author_dir_.path() / generic, am::IgnoreRules{}, "version-1", am::AssetType::GENERIC);
    EXPECT_THAT(asset_names(author_.list_dependencies(*created.asset.id, "version-1")),
                ElementsAre(name_of("B"), name_of("C")));
    EXPECT_THAT(author_.list_dependencies(*plain.asset.id, "version-1"), IsEmpty());
    // The same link seen from the other end: B lists the suite that depends on it, and lists it
    // once.
    EXPECT_THAT(asset_names(author_.list_dependants(helpers["B"], "version-1")), ElementsAre(suite));

    // Changes the local file alone, without saving. The check then sets the server's list {B, C}
    // against the file's {A, B}: A is missing on the server, and C is extra there.
    write_file(author_dir_.path() / suite / "SuiteInfo", suite_info_naming({name_of("A"), name_of("B")}));
    EXPECT_EQ(author_.check_dependencies(*created.asset.id, "version-1", author_dir_.path()),
              (am::AssetReport{{"existing_asset_dependencies", {name_of("B"), name_of("C")}},
                               {"required_asset_dependencies", {name_of("A"), name_of("B")}},
                               {"missing_asset_dependencies", {name_of("A")}},
                               {"extra_asset_dependencies", {name_of("C")}}}));

    // A dependency set by hand on the generic asset counts as existing but not as extra, although
    // nothing requires it: its SuiteInfo, which names A, is not consulted.
    author_.create_dependency(*plain.asset.id, "version-1", helpers["C"], "version-1");
    EXPECT_EQ(author_.check_dependencies(*plain.asset.id, "version-1", author_dir_.path()),
              (am::AssetReport{{"existing_asset_dependencies", {name_of("C")}},
                               {"required_asset_dependencies", {}},
                               {"missing_asset_dependencies", {}},
                               {"extra_asset_dependencies", {}}}));
    author_.delete_dependency(*plain.asset.id, "version-1", helpers["C"], "version-1");
    EXPECT_THAT(author_.list_dependencies(*plain.asset.id, "version-1"), IsEmpty());
}

TEST_F(AuthoringTest, CreationRefusesBadFoldersAndNamesBeforeTouchingAnything) {
    write_file(author_dir_.path() / "Plain" / "f.txt", "x");
    // Reset after the preparations, so that the count checked at the end belongs to the refused
    // calls.
    server().reset_counters();
    const fs::path plain = author_dir_.path() / "Plain";
    // Each pair is a call and the full message it must fail with. A colon and the device name CON
    // are not allowed in file names on Windows and are refused on every platform. The last message
    // starts with a space because the name before it is empty.
    const std::vector<std::pair<std::function<void()>, std::string>> refusals = {
        {[&] { author_.create_asset(author_dir_.path() / "missing"); },
         (author_dir_.path() / "missing").string() + " is not a directory"},
        {[&] { author_.create_asset(plain, am::qte_suite_ignore_rules(), "version-1", am::AssetType::GENERIC, "a:b"); },
         "a:b is not a legal directory name on all supported systems"},
        {[&] { author_.create_asset(plain, am::qte_suite_ignore_rules(), "version-1", am::AssetType::GENERIC, "CON"); },
         "CON is not a legal directory name on all supported systems"},
        {[&] { author_.create_asset(plain, am::qte_suite_ignore_rules(), "version-1", am::AssetType::GENERIC, ""); },
         " is not a legal directory name on all supported systems"},
    };
    for (const auto& [create, message] : refusals) {
        try {
            create();
            // Records the failure without leaving the loop, so the remaining cases still run.
            ADD_FAILURE() << "accepted: " << message;
        } catch (const am::AssetManagerException& error) {
            EXPECT_EQ(error.what(), message);
        }
    }
    // No bookkeeping folder, ignore rules or archive were written, and no request was sent: the
    // checks come before both.
    EXPECT_EQ(files_under(plain), std::vector<std::string>{"f.txt"});
    EXPECT_EQ(server().counters()["api_requests"], 0);

    // An override names the asset; the folder keeps its own name.
    const std::string override_name = unique_name("Override", "");
    const am::Version version =
        author_.create_asset(plain, am::IgnoreRules{}, "first", am::AssetType::GENERIC, override_name);
    EXPECT_EQ(version.asset.name, override_name);
    EXPECT_EQ(version.name, "first");
    // The first creation has taken this name on the server, so the same call is refused the second
    // time, even though the folder itself is called "Plain".
    EXPECT_THROW(author_.create_asset(plain, am::IgnoreRules{}, "first", am::AssetType::GENERIC, override_name),
                 am::AssetAlreadyExistsException);
}

// The upload reached the server, which may still create the asset: it is reported, never sent again.
TEST_F(AuthoringTest, UploadTimingOutFailsWithItsOwnMessageOnceAndLeavesNoArchive) {
    const std::string name = unique_name("Slow", "");
    write_file(author_dir_.path() / name / "f.txt", "x");
    AssetManagerConfig config = sandbox_config();
    // Far shorter than the ten seconds of delay set below, so the answer cannot arrive in time.
    config.upload_timeout = std::chrono::seconds(1);
    AssetManager impatient(config);
    // The time-out counts from the last bytes moved, and the upload's own bytes count for a few seconds.
    server().set_faults({{"delay_ms", 10000}, {"scope", "api"}});
    // From here on the upload is the one thing that reaches the server, so a count of 1 below
    // proves that it was not repeated.
    server().reset_counters();
    try {
        impatient.create_asset(author_dir_.path() / name, am::IgnoreRules{}, "version-1", am::AssetType::GENERIC);
        ADD_FAILURE() << "the upload did not time out";
    } catch (const am::TimeoutException& error) {
        EXPECT_EQ(error.what(), "Failed to upload asset " + name + ". Request timed out");
    }
    EXPECT_EQ(server().counters()["api_requests"], 1);
    // This fixture does not clear faults when a test ends, and the server is shared, so the delay
    // would otherwise slow down the tests that follow.
    server().clear_faults();
    EXPECT_FALSE(fs::exists(am::AssetManager::_get_tar_path(author_dir_.path() / name)));
}

TEST_F(AuthoringTest, ArchivingNeedsAnAdministratorWithTheLockAndStopsDownloadsUntilUnarchived) {
    const am::Uuid id = create_generic(unique_name("Archive", ""), ORIGINAL);
    // The right to archive is checked before the lock: nobody holds one here, and the editor is
    // still refused for lack of rights, while the administrator is told that the lock is required.
    EXPECT_THROW(editor_.archive_asset(id), am::AuthorizationException);
    EXPECT_THROW(author_.archive_asset(id), am::AssetLockRequiredException);
    author_.lock_asset(id, author_dir_.path());
    EXPECT_TRUE(author_.archive_asset(id)->is_archived);
    // Archiving gives up the lock that it needed, so the author holds none from here on.
    EXPECT_THROW(author_.get_asset_lock_details(id), am::AssetLockDoesNotExistException);
    EXPECT_THROW(editor_.download_asset(editor_dir_.path(), id), am::AssetArchivedException);
    EXPECT_THROW(editor_.lock_asset(id, author_dir_.path()), am::AssetArchivedException);

    // Unarchiving works without a lock, and so does the deletion further down; both need the
    // administrator.
    EXPECT_FALSE(author_.unarchive_asset(id)->is_archived);
    // The same download that was refused while archived now goes through.
    checkout(editor_, id, editor_dir_.path());
    EXPECT_THROW(editor_.delete_asset(id), am::AuthorizationException);
    author_.delete_asset(id);
    EXPECT_THROW(author_.get_asset(id), am::AssetDoesNotExistException);
}

TEST_F(AuthoringTest, ForwardingOperationsLogTheirLines) {
    const am::Uuid id = create_generic(unique_name("Logged", ""), ORIGINAL);
    const std::string text = am::to_text(id);
    // Each pair is an operation and the line it must log. Operations that are meant to fail check
    // their exception inside the lambda, so that the loop goes on to look at the log: the line has
    // to be there even when the call fails.
    const std::vector<std::pair<std::function<void()>, std::string>> cases = {
        {[&] { author_.get_asset(id); }, "Getting asset " + text},
        {[&] { author_.list_assets(); }, "Listing assets"},
        {[&] { author_.list_asset_versions(id); }, "Listing available versions for asset " + text},
        {[&] { author_.get_latest_asset_version(id); }, "Getting latest version of asset " + text},
        {[&] { author_.get_asset_version(id, "version-1"); }, "Getting asset " + text + " version version-1"},
        {[&] { author_.list_dependants(id, "version-1"); },
         "Listing dependants for asset " + text + ", version version-1"},
        {[&] { EXPECT_THROW(author_.get_asset_lock_details(id), am::AssetLockDoesNotExistException); },
         "Getting lock details for asset " + text},
        {[&] { EXPECT_THROW(author_.publish_asset_version(id, "v9"), am::VersionDoesNotExistException); },
         "Publishing version v9 of asset " + text},
    };
    for (const auto& [operation, line] : cases) {
        // A new capture for each case. "Getting asset <id>" is also the beginning of the line for
        // one version, so lines kept from another case could satisfy the wrong check.
        const test_support::LogCapture log({"versioned-asset-manager"});
        operation();
        EXPECT_TRUE(log.contains(line)) << line << "\nin:\n" << log.text();
    }
    EXPECT_EQ(author_.ping()["status"], "ok");
    // The file is returned as raw bytes, including the zero byte at its start.
    EXPECT_EQ(author_.get_latest_version_file(id, "deep/er/b b.bin"), ORIGINAL.at("deep/er/b b.bin"));
}

}  // namespace
}  // namespace asset_client_test
