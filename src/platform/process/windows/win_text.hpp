/*
 * Both helpers let Windows determine the length of the result: widen calls the converter once to
 * measure and once to fill, while error_text has the system allocate the message and copies it
 * out.
 */
#pragma once
#include <string>

#include <windows.h>

// UTF-8 to UTF-16 and the text of Windows error codes, for the Windows half.
namespace platform::process::windows {

inline std::wstring widen(const std::string& text) {
    // MultiByteToWideChar rejects a length of zero, so empty text is answered here.
    if (text.empty()) return {};
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
    return wide;
}

inline std::string error_text(DWORD error) {
    char* buffer = nullptr;
    const DWORD size = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                          FORMAT_MESSAGE_IGNORE_INSERTS,
                                      nullptr, error, 0, reinterpret_cast<char*>(&buffer), 0, nullptr);
    // A size of 0 means no message was found, and the number stands in, as in "error 12345".
    std::string text = size ? std::string(buffer, size) : "error " + std::to_string(error);
    LocalFree(buffer);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.')) text.pop_back();
    return text;
}

}  // namespace platform::process::windows
