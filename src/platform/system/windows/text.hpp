/*
 * Converts text by calling Windows twice, first without a buffer to learn the size and then to
 * fill a string of just that size. error_text sends the system's message through narrow, so its
 * result is UTF-8 as well.
 */
#pragma once
#include <string>
#include <string_view>

#include <windows.h>

// UTF-8 to UTF-16 and back, and the text of Windows error codes, for every Windows half.
namespace platform::system::windows {

inline std::wstring widen(std::string_view text) {
    // The conversion call treats a length of 0 as an error, so empty text is answered here.
    if (text.empty()) return {};
    // With flags of 0, ill-formed bytes are replaced instead of failing the call. As the length is
    // given, no terminator is needed or counted.
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
    return wide;
}

// Unpaired surrogates, which Windows allows in names and values, become U+FFFD.
inline std::string narrow(std::wstring_view text) {
    if (text.empty()) return {};
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(), size, nullptr, nullptr);
    return utf8;
}

// System messages end in a full stop and a line break, which are cut so that the text fits into a
// longer sentence.
inline std::string error_text(DWORD error) {
    wchar_t* buffer = nullptr;
    // Windows allocates the message itself and stores its address in buffer, hence the cast of a
    // pointer to a pointer. Inserts such as %1 stay as they are, since no arguments are passed for
    // them.
    const DWORD size =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    // A code without a system message still gives a text, such as "error 12345".
    std::string text = size ? narrow(std::wstring_view(buffer, size)) : "error " + std::to_string(error);
    // LocalFree accepts null, so a failed lookup needs no test.
    LocalFree(buffer);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.')) text.pop_back();
    return text;
}

}  // namespace platform::system::windows
