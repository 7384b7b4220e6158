#include "platform/text/system_encoding.hpp"

#include <windows.h>

#include "platform/system/windows/text.hpp"

namespace platform::text {

// MultiByteToWideChar maps what the code page cannot decode to U+FFFD (or the code page's own default).
std::string decode_system_text(std::string_view bytes) {
    if (bytes.empty()) return {};
    const int size = MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), wide.data(), size);
    return system::windows::narrow(wide);
}

}  // namespace platform::text
