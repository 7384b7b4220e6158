#pragma once
#include <string>
#include <string_view>

namespace platform::msgpack {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text);

// The text with every invalid sequence replaced by U+FFFD, for outside bytes (script output, file names)
// that must travel as a MessagePack str.
std::string to_valid_utf8(std::string_view bytes);

}  // namespace platform::msgpack
