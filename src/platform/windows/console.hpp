#pragma once

namespace platform::windows {

// Switches off the console's quick-edit mode, in which a stray click pauses every output write of the
// process until a key is pressed. Without a console (a service, a pipe) and elsewhere than on Windows
// nothing is done.
void disable_console_quick_edit() noexcept;

}  // namespace platform::windows
