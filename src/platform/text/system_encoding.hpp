#pragma once
#include <string>
#include <string_view>

namespace platform::text {

// Bytes in the system's default encoding as UTF-8 text, for the output of programs that write in it
// (scripts run through the system shell): the ANSI code page on Windows, UTF-8 elsewhere. Bytes that do
// not decode become U+FFFD.
std::string decode_system_text(std::string_view bytes);

}  // namespace platform::text
