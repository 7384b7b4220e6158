#pragma once
#include <windows.h>

namespace platform::files::windows {

// The two questions the link test asks Windows of a name, without following it: its attributes
// (INVALID_FILE_ATTRIBUTES, with the thread's last error set, when it cannot answer) and, for a reparse point,
// its tag (0 when it cannot be read).
struct AttributeCalls {
    DWORD (*attributes)(const wchar_t* path);
    DWORD (*reparse_tag)(const wchar_t* path);
};

// The calls the link test makes: the system's own, unless a test has put others in their place. Wine 8 makes
// neither junctions nor symbolic links, so tests that need one hand in the answers Windows gives for it.
AttributeCalls& attribute_calls();

}  // namespace platform::files::windows
