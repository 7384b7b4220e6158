/*
 * Clears one input-mode bit of the process's console and keeps the others.
 */
#include "platform/windows/console.hpp"

#include <windows.h>

namespace platform::windows {

void disable_console_quick_edit() noexcept {
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    if (input == nullptr || input == INVALID_HANDLE_VALUE || !GetConsoleMode(input, &mode)) return;
    // Windows applies a change of the quick-edit bit only together with ENABLE_EXTENDED_FLAGS.
    SetConsoleMode(input, (mode & ~static_cast<DWORD>(ENABLE_QUICK_EDIT_MODE)) | ENABLE_EXTENDED_FLAGS);
}

}  // namespace platform::windows
