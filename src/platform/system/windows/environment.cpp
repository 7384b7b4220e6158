/*
 * Reads the process environment through the wide Windows calls and converts names and values to
 * UTF-8, either the whole block into a map or one variable at a time.
 */
#include "platform/system/environment.hpp"

#include <windows.h>

#include <memory>

#include "platform/system/windows/text.hpp"

namespace platform::system {

Environment current_environment() {
    // The block must be given back to Windows; the unique_ptr does so even when a conversion or an
    // insertion throws.
    const std::unique_ptr<wchar_t, decltype(&FreeEnvironmentStringsW)> block(GetEnvironmentStringsW(),
                                                                             FreeEnvironmentStringsW);
    Environment env;
    // The block is a row of null-terminated strings closed by an empty one, so each step skips a
    // string and its terminator.
    for (const wchar_t* entry = block.get(); entry && *entry; entry += wcslen(entry) + 1) {
        const std::wstring_view text(entry);
        // Names start after the first character: the hidden per-drive folders are written "=C:=C:\dir".
        const auto equals = text.find(L'=', 1);
        if (equals == std::wstring_view::npos) continue;
        env.emplace(windows::narrow(text.substr(0, equals)), windows::narrow(text.substr(equals + 1)));
    }
    return env;
}

std::optional<std::string> environment_variable(std::string_view name) {
    const std::wstring wide_name = windows::widen(name);
    std::wstring value(256, L'\0');
    for (;;) {
        // A size of 0 stands for a missing variable as well as for an empty value. Clearing the
        // last error keeps an older ERROR_ENVVAR_NOT_FOUND from making an empty value look
        // missing.
        SetLastError(ERROR_SUCCESS);
        const DWORD size = GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
        if (size == 0) {
            if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
            return std::string();
        }
        // When the value fits, size leaves out the terminator. A value of 300 characters first
        // returns 301, and the second round returns 300, which is below 301. The loop also covers
        // a value that grows between two calls.
        if (size < value.size()) {
            value.resize(size);
            return windows::narrow(value);
        }
        value.resize(size);  // the size needed, terminator included
    }
}

}  // namespace platform::system
