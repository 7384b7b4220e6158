#include "platform/system/thread_name.hpp"

#include <windows.h>

#include "platform/system/windows/text.hpp"

namespace platform::system {

// SetThreadDescription exists from Windows 10 1607 on: looked up at run time, so that the agent still
// starts where it is missing.
void name_this_thread(std::string_view name) noexcept {
    using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    static const auto set_description = reinterpret_cast<SetDescription>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
    if (!set_description) return;
    try {
        set_description(GetCurrentThread(), windows::widen(name).c_str());
    } catch (...) {
    }
}

}  // namespace platform::system
