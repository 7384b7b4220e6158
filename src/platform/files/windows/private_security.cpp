/*
 * Builds the security attributes for new files and folders from a text description. The
 * constructor looks up the process's account, puts it into an SDDL string beside the two fixed
 * accounts and has Windows turn that into a descriptor, which the object owns until it is
 * destroyed.
 */
#include "platform/files/windows/private_security.hpp"

#include <sddl.h>

#include <memory>
#include <string>
#include <system_error>

namespace platform::files::windows {
namespace {

[[noreturn]] void fail(const char* what) {
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), what);
}

// The account of the process's token, in the text form of security descriptors.
std::wstring own_account() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) fail("cannot open the process's token");
    // Closes the token on every way out, including the throws below.
    const std::unique_ptr<void, decltype(&CloseHandle)> token_owner(token, &CloseHandle);
    DWORD size = 0;
    // This first call has no buffer and serves only to learn the size; its failure is expected.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::unique_ptr<char[]> user(new char[size]);
    if (!GetTokenInformation(token, TokenUser, user.get(), size, &size)) fail("cannot read the process's account");
    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.get())->User.Sid, &text))
        fail("cannot write the process's account as text");
    std::wstring account(text);
    LocalFree(text);
    return account;
}

}  // namespace

PrivateSecurity::PrivateSecurity(Scope scope) {
    // "P": protected from the parent's entries; "FA": full control; "OICI": inherited by files and folders.
    const std::wstring flags = scope == Scope::passed_on ? L"OICI" : L"";
    // The first entry reads (A;OICI;FA;;;SY) for passed_on and (A;;FA;;;SY) for object_only.
    const std::wstring sddl = L"D:P(A;" + flags + L";FA;;;SY)(A;" + flags + L";FA;;;BA)(A;" + flags + L";FA;;;" +
                              own_account() + L")";
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor_, nullptr))
        fail("cannot build the access list of the agent's own files");
    // Holds a pointer to the descriptor, so it must not be used after this object is gone. FALSE
    // keeps child processes from inheriting the handle.
    attributes_ = {sizeof attributes_, descriptor_, FALSE};
}

// The conversion allocates the descriptor with LocalAlloc, hence LocalFree.
PrivateSecurity::~PrivateSecurity() { LocalFree(descriptor_); }

}  // namespace platform::files::windows
