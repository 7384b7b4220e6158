/*
 * Cuts UTF-32 text into lines in a single pass, copying each line without its break.
 */
#include "lumora/asset_manager/common/unicode_text.hpp"

namespace lumora::asset_manager {
namespace {

bool is_line_break(char32_t c) {
    switch (c) {
        case U'\n':
        case U'\r':
        case U'\v':
        case U'\f':
        case 0x1c:
        case 0x1d:
        case 0x1e:
        case 0x85:
        case 0x2028:
        case 0x2029: return true;
        default: return false;
    }
}

}  // namespace

std::vector<std::u32string> split_unicode_lines(std::u32string_view text) {
    std::vector<std::u32string> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!is_line_break(text[i])) continue;
        lines.emplace_back(text.substr(start, i - start));
        // Steps over the LF of a CR LF pair so that the two end one line: "a\r\nb" gives "a" and
        // "b" with no empty line between.
        if (text[i] == U'\r' && i + 1 < text.size() && text[i + 1] == U'\n') ++i;
        start = i + 1;
    }
    if (start < text.size()) lines.emplace_back(text.substr(start));
    return lines;
}

}  // namespace lumora::asset_manager
