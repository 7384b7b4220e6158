#pragma once
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace lumora::asset_manager {

// Text that should be UTF-8 is not.
class Utf8Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The code points of UTF-8 text; Utf8Error (naming `what` and the byte offset) when it is not UTF-8.
std::u32string decode_utf8(std::string_view text, std::string_view what);

// The code points of text that is UTF-8 as far as it goes; each byte that is not is taken as the code
// point 0xDC00 plus its value, so that file names in any encoding can still be compared character-wise.
std::u32string decode_utf8_lenient(std::string_view text);

std::string encode_utf8(std::u32string_view text);

// Whitespace as Unicode defines it (the ASCII blanks, the information separators, NEL, NBSP, the
// typographic spaces, the line and paragraph separators, ...).
bool is_unicode_space(char32_t c);

// `text` without the whitespace at either end.
std::u32string strip_unicode_space(std::u32string_view text);

// `text` without the whitespace at either end; bytes that are not UTF-8 count as text.
std::string_view strip_unicode_space(std::string_view text);

// The lines of `text`, split at LF, CR LF, CR, VT, FF, FS, GS, RS, NEL, LS and PS; no empty last line
// after a final line break.
std::vector<std::u32string> split_unicode_lines(std::u32string_view text);

}  // namespace lumora::asset_manager
