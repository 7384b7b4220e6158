#pragma once
#include <cstddef>
#include <string>
#include <string_view>

// Turning the raw output of child processes (engine, scripts, git) into text.
namespace lumora::run_agent {

// The output bytes of a child process as UTF-8 text: every ill-formed sequence (its maximal valid
// prefix, or a lone bad byte) becomes one U+FFFD. Valid input comes back unchanged.
std::string decode_output(std::string_view bytes);

// The Unicode code point that starts at `text[pos]` (valid UTF-8) and the number of its bytes.
struct CodePoint {
    char32_t value;
    std::size_t size;
};
CodePoint code_point_at(std::string_view text, std::size_t pos);

// Whitespace and word characters as the engine-output patterns and trimming see them: Unicode white
// space (with the ASCII separators 0x1C-0x1F), and letters, digits and the underscore of any script.
bool is_space(char32_t c);
bool is_word(char32_t c);

// `text` (valid UTF-8) without leading and trailing whitespace.
std::string_view trim(std::string_view text);

}  // namespace lumora::run_agent
