/*
 * Asks Windows for the file name of the running program and keeps it in UTF-16 all the way into
 * the path, so that no character is lost.
 */
#include "platform/system/executable_path.hpp"

#include <windows.h>

#include <stdexcept>
#include <string>

#include "platform/system/windows/text.hpp"

namespace platform::system {

std::filesystem::path executable_path() {
    std::wstring buffer(32768, L'\0');  // the longest path Windows has
    // A null module stands for the program's own executable.
    const DWORD size = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (size == 0)
        throw std::runtime_error("Cannot find the path of the agent's executable: " +
                                 windows::error_text(GetLastError()));
    // size leaves out the terminator, so this cuts off the unused zeros, which would otherwise
    // become part of the path.
    buffer.resize(size);
    return std::filesystem::path(buffer);
}

}  // namespace platform::system
