#include "lumora/asset_manager/common/unicode_text.hpp"

#include <algorithm>
#include <string>

namespace lumora::asset_manager {
namespace {

[[noreturn]] void fail(std::string_view what, std::size_t offset) {
    throw Utf8Error(std::string(what) + " is not valid UTF-8 (at byte " + std::to_string(offset) + ")");
}

struct Decoded {
    char32_t c;
    std::size_t length;  // 0 when the bytes at the position are not UTF-8
};

Decoded decode_one(std::string_view text, std::size_t i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    char32_t c = 0;
    if (lead < 0x80) return {lead, 1};
    if (lead >= 0xc2 && lead < 0xe0) { length = 2; c = lead & 0x1f; }
    else if (lead >= 0xe0 && lead < 0xf0) { length = 3; c = lead & 0x0f; }
    else if (lead >= 0xf0 && lead < 0xf5) { length = 4; c = lead & 0x07; }
    else return {0, 0};
    if (i + length > text.size()) return {0, 0};
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xc0) != 0x80) return {0, 0};
        c = (c << 6) | (next & 0x3f);
    }
    const bool overlong = (length == 3 && c < 0x800) || (length == 4 && c < 0x10000);
    if (overlong || c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff)) return {0, 0};
    return {c, length};
}

bool is_line_break(char32_t c) {
    switch (c) {
        case U'\n': case U'\r': case U'\v': case U'\f': case 0x1c: case 0x1d: case 0x1e:
        case 0x85: case 0x2028: case 0x2029:
            return true;
        default:
            return false;
    }
}

}  // namespace

std::u32string decode_utf8(std::string_view text, std::string_view what) {
    std::u32string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto [c, length] = decode_one(text, i);
        if (length == 0) fail(what, i);
        out.push_back(c);
        i += length;
    }
    return out;
}

std::u32string decode_utf8_lenient(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto [c, length] = decode_one(text, i);
        out.push_back(length == 0 ? 0xdc00 + static_cast<unsigned char>(text[i]) : c);
        i += length == 0 ? 1 : length;
    }
    return out;
}

std::string encode_utf8(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t c : text) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xc0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xe0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
        } else {
            out.push_back(static_cast<char>(0xf0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3f)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
        }
    }
    return out;
}

bool is_unicode_space(char32_t c) {
    if ((c >= 0x09 && c <= 0x0d) || (c >= 0x1c && c <= 0x20)) return true;
    switch (c) {
        case 0x85: case 0xa0: case 0x1680: case 0x2028: case 0x2029: case 0x202f: case 0x205f: case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200a;
    }
}

std::u32string strip_unicode_space(std::u32string_view text) {
    const auto first = std::find_if_not(text.begin(), text.end(), is_unicode_space);
    const auto last = std::find_if_not(text.rbegin(), text.rend(), is_unicode_space).base();
    return first < last ? std::u32string(first, last) : std::u32string();
}

std::string_view strip_unicode_space(std::string_view text) {
    std::size_t begin = std::string_view::npos;
    std::size_t end = 0;
    for (std::size_t i = 0; i < text.size();) {
        const auto [c, length] = decode_one(text, i);
        const std::size_t step = length == 0 ? 1 : length;
        if (length == 0 || !is_unicode_space(c)) {
            if (begin == std::string_view::npos) begin = i;
            end = i + step;
        }
        i += step;
    }
    return begin == std::string_view::npos ? std::string_view() : text.substr(begin, end - begin);
}

std::vector<std::u32string> split_unicode_lines(std::u32string_view text) {
    std::vector<std::u32string> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!is_line_break(text[i])) continue;
        lines.emplace_back(text.substr(start, i - start));
        if (text[i] == U'\r' && i + 1 < text.size() && text[i + 1] == U'\n') ++i;
        start = i + 1;
    }
    if (start < text.size()) lines.emplace_back(text.substr(start));
    return lines;
}

}  // namespace lumora::asset_manager
