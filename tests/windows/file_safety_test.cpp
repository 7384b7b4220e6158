// The link test and the agent's own folders and files, on Windows. Wine 8 makes neither junctions
// (FSCTL_SET_REPARSE_POINT is not supported) nor symbolic links (CreateSymbolicLinkW reports success and makes
// nothing), so for the names a test chooses, the two attribute calls of the link test answer as Windows answers for
// a link; the walks, writes and checks around them run against wine's real files.
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <string>
#include <system_error>

#include "lumora/asset_manager/client/target_path.hpp"
#include "lumora/asset_manager/common/exceptions.hpp"
#include "lumora/asset_manager/common/file_tree.hpp"
#include "lumora/asset_manager/common/suite_info.hpp"
#include "platform/files/descriptor.hpp"
#include "platform/files/links.hpp"
#include "platform/files/private_folders.hpp"
#include "platform/files/windows/attribute_calls.hpp"
#include "test_files.hpp"

namespace {
namespace fs = std::filesystem;
namespace am = lumora::asset_manager;
using platform::files::link_status;

constexpr DWORD JUNCTION = IO_REPARSE_TAG_MOUNT_POINT;
constexpr DWORD SYMBOLIC_LINK = IO_REPARSE_TAG_SYMLINK;
constexpr DWORD DEDUPLICATED = 0x80000013;  // IO_REPARSE_TAG_DEDUP: a file whose data is kept elsewhere
constexpr DWORD CLOUD_FILE = 0x9000001A;    // IO_REPARSE_TAG_CLOUD_A: a placeholder of a synchronised folder
constexpr DWORD TAG_UNREADABLE = 0;

// Makes existing names reparse points with the given tags for as long as it lives.
class ReparsePoints {
public:
    explicit ReparsePoints(std::map<fs::path, DWORD> tags) : saved_(calls()) {
        for (const auto& [path, tag] : tags) tags_[key(path)] = tag;
        calls() = {&attributes, &reparse_tag};
    }
    ~ReparsePoints() {
        calls() = saved_;
        tags_.clear();
    }
    ReparsePoints(const ReparsePoints&) = delete;
    ReparsePoints& operator=(const ReparsePoints&) = delete;

private:
    static platform::files::windows::AttributeCalls& calls() { return platform::files::windows::attribute_calls(); }
    static std::wstring key(const fs::path& path) { return path.lexically_normal().make_preferred().wstring(); }

    static DWORD attributes(const wchar_t* path) {
        const DWORD real = GetFileAttributesW(path);
        return real != INVALID_FILE_ATTRIBUTES && tags_.contains(key(path)) ? real | FILE_ATTRIBUTE_REPARSE_POINT
                                                                            : real;
    }
    static DWORD reparse_tag(const wchar_t* path) {
        const auto found = tags_.find(key(path));
        return found == tags_.end() ? 0 : found->second;
    }

    static inline std::map<std::wstring, DWORD> tags_;
    platform::files::windows::AttributeCalls saved_;
};

TEST(Links, ReparsePointsThatStandForAnotherNameAreLinks) {
    windows_tests::TempFolder folder("zat-links");
    fs::create_directories(folder / "junction");
    fs::create_directories(folder / "cloud folder");
    fs::create_directories(folder / "plain folder");
    for (const char* file : {"symbolic link", "deduplicated", "unreadable", "plain file"}) {
        std::ofstream(folder / file) << "x";
    }
    const ReparsePoints reparse_points({{folder / "junction", JUNCTION},
                                        {folder / "cloud folder", CLOUD_FILE},
                                        {folder / "symbolic link", SYMBOLIC_LINK},
                                        {folder / "deduplicated", DEDUPLICATED},
                                        {folder / "unreadable", TAG_UNREADABLE}});
    const struct {
        const char* name;
        fs::file_type type;
    } cases[] = {{"junction", fs::file_type::symlink},       {"symbolic link", fs::file_type::symlink},
                 {"unreadable", fs::file_type::symlink},     {"cloud folder", fs::file_type::directory},
                 {"deduplicated", fs::file_type::regular},   {"plain folder", fs::file_type::directory},
                 {"plain file", fs::file_type::regular},     {"missing", fs::file_type::not_found},
                 {"missing/below", fs::file_type::not_found}};
    for (const auto& each : cases) EXPECT_EQ(link_status(folder / each.name).type(), each.type) << each.name;
    for (const auto& entry : fs::directory_iterator(folder.path())) {
        EXPECT_EQ(link_status(entry).type(), link_status(entry.path()).type()) << entry.path();
    }
}

// A junction in an asset folder, leading to a folder whose files are not the asset's.
TEST(Links, AJunctionIsNeitherWalkedNorWrittenThrough) {
    windows_tests::TempFolder folder("zat-links");
    std::ofstream(folder / "own.txt") << "own";
    fs::create_directories(folder / "junction");
    std::ofstream(folder / "junction/elsewhere.txt") << "not the asset's";
    std::ofstream(folder / "SuiteInfo") << "{elsewhere = 1; }";
    const ReparsePoints reparse_points({{folder / "junction", JUNCTION}, {folder / "SuiteInfo", SYMBOLIC_LINK}});

    std::set<fs::path> walked;
    for (const auto& entry : am::scantree(folder.path())) walked.insert(entry.path());
    EXPECT_EQ(walked, (std::set<fs::path>{folder / "junction", folder / "own.txt", folder / "SuiteInfo"}));

    EXPECT_EQ(platform::files::first_link_below(folder.path(), "junction/elsewhere.txt"), folder / "junction");
    EXPECT_THROW(am::target_inside(folder.path(), "junction/new.txt"), am::AssetManagerException);
    EXPECT_THROW(am::ReadWriteSuiteInfo::write_to_file({{"a", "1"}}, folder / "SuiteInfo"), am::AssetManagerException);
    EXPECT_EQ(windows_tests::read_text(folder / "SuiteInfo"), "{elsewhere = 1; }");
}

// The accounts an access list lets in, as security identifiers in text form, and whether it is protected from
// the parent's entries.
struct AccessList {
    std::set<std::wstring> accounts;
    bool is_protected = false;
};

AccessList access_list_of(const fs::path& path) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD status = GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                               nullptr, &dacl, nullptr, &descriptor);
    if (status != ERROR_SUCCESS) throw std::system_error(static_cast<int>(status), std::system_category());
    AccessList list;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(descriptor, &control, &revision);
    list.is_protected = control & SE_DACL_PROTECTED;
    for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
        ACCESS_ALLOWED_ACE* ace = nullptr;
        if (!GetAce(dacl, i, reinterpret_cast<void**>(&ace)) || ace->Header.AceType != ACCESS_ALLOWED_ACE_TYPE)
            continue;
        wchar_t* text = nullptr;
        ConvertSidToStringSidW(&ace->SidStart, &text);
        list.accounts.insert(text);
        LocalFree(text);
    }
    LocalFree(descriptor);
    return list;
}

std::wstring own_account() {
    HANDLE token = nullptr;
    OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
    char buffer[256];
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size);
    CloseHandle(token);
    wchar_t* text = nullptr;
    ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &text);
    std::wstring account(text);
    LocalFree(text);
    return account;
}

bool under_wine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

// Only SYSTEM ("S-1-5-18"), Administrators ("S-1-5-32-544") and the agent's own account get in. Wine 8 keeps an
// access list as the Unix mode bits of the file, so it gives back SYSTEM and the owner but neither the
// Administrators entry nor the protection; those are checked where the system keeps them.
TEST(AgentFolders, TheirFoldersAndScriptsLetInOnlySystemAdministratorsAndTheAgent) {
    windows_tests::TempFolder folder("zat-private");
    platform::files::create_private_folders(folder / "suites/env");
    const int fd = platform::files::open_new_private_file(folder / "suites/script.bat");
    ASSERT_GE(fd, 0);
    platform::files::close_file(fd);
    fs::create_directories(folder / "plain");

    const std::set<std::wstring> allowed = {L"S-1-5-18", L"S-1-5-32-544", own_account()};
    for (const char* made : {"suites", "suites/env", "suites/script.bat"}) {
        SCOPED_TRACE(made);
        const AccessList list = access_list_of(folder / made);
        EXPECT_TRUE(list.accounts.contains(L"S-1-5-18"));
        EXPECT_TRUE(list.accounts.contains(own_account()));
        for (const std::wstring& account : list.accounts) EXPECT_TRUE(allowed.contains(account)) << fs::path(account);
        if (!under_wine()) {
            EXPECT_TRUE(list.is_protected);
            EXPECT_TRUE(list.accounts.contains(L"S-1-5-32-544"));
        }
    }
    // Under wine, where the temporary folder is open to everybody ("S-1-1-0"), a folder made the ordinary way
    // shows that the check above can fail.
    if (under_wine()) {
        EXPECT_TRUE(access_list_of(folder / "plain").accounts.contains(L"S-1-1-0"));
    }
}

}  // namespace
