#pragma once
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

// UTF-8 for the whole program: one reading of the well-formed byte sequences, one rule per way of
// treating bytes that are not UTF-8, one whitespace table.
namespace platform::text {

// Text that has to be UTF-8 is not.
class Utf8Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What becomes of bytes that are not well-formed UTF-8 (overlong forms, surrogates and code points above
// U+10FFFF included).
enum class Invalid {
    // One U+FFFD for each maximal ill-formed subpart (the longest start of a valid sequence, or a single
    // byte): Unicode's recommended practice, so that the same bytes read the same in every output.
    replace,
    // Left out.
    drop,
    // Each byte becomes the code point U+DC00 plus its value, so that names in any encoding can still be
    // compared character by character. Only in decode_utf8.
    escape,
    // Utf8Error naming what the text is and the byte offset.
    fail,
};

bool is_valid_utf8(std::string_view bytes);

// `bytes` as valid UTF-8 (`replace`, `drop` or `fail`); valid input comes back unchanged.
std::string to_valid_utf8(std::string_view bytes, Invalid rule = Invalid::replace, std::string_view what = "text");

// The code points of `bytes`.
std::u32string decode_utf8(std::string_view bytes, Invalid rule, std::string_view what = "text");

std::string encode_utf8(std::u32string_view text);

// The code point that starts at `text[pos]` in valid UTF-8, and the number of its bytes.
struct CodePoint {
    char32_t value;
    std::size_t size;
};
CodePoint code_point_at(std::string_view text, std::size_t pos);

// White space as Unicode defines it: the ASCII blanks and the separators 0x1C-0x1F, NEL, no-break
// spaces, the typographic spaces, and the line and paragraph separators.
bool is_space(char32_t c);

// A letter, digit or underscore of any script.
bool is_word(char32_t c);

// `text` without white space at either end; bytes that are not UTF-8 count as text.
std::string_view trim(std::string_view text);
std::u32string_view trim(std::u32string_view text);

}  // namespace platform::text
