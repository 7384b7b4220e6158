#include "lumora/run_agent/subprocess.hpp"

#include <wctype.h>
#ifndef _WIN32
#include <locale.h>
#endif

namespace lumora::run_agent {
namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

// The allowed range of the second byte after lead byte `lead` of a sequence of `length` bytes, and the
// length itself (0 for a byte that cannot start a sequence), as the well-formed UTF-8 table gives them.
struct LeadInfo {
    std::size_t length;
    unsigned char second_low;
    unsigned char second_high;
};

LeadInfo lead_info(unsigned char lead) {
    if (lead < 0x80) return {1, 0, 0};
    if (lead >= 0xC2 && lead <= 0xDF) return {2, 0x80, 0xBF};
    if (lead == 0xE0) return {3, 0xA0, 0xBF};
    if (lead == 0xED) return {3, 0x80, 0x9F};
    if (lead >= 0xE1 && lead <= 0xEF) return {3, 0x80, 0xBF};
    if (lead == 0xF0) return {4, 0x90, 0xBF};
    if (lead >= 0xF1 && lead <= 0xF3) return {4, 0x80, 0xBF};
    if (lead == 0xF4) return {4, 0x80, 0x8F};
    return {0, 0, 0};
}

// The length of the well-formed sequence at `pos`, or 0 with `bad` set to the number of bytes that one
// replacement character stands for.
std::size_t valid_sequence(std::string_view bytes, std::size_t pos, std::size_t& bad) {
    const auto lead = static_cast<unsigned char>(bytes[pos]);
    const LeadInfo info = lead_info(lead);
    if (info.length == 0) {
        bad = 1;
        return 0;
    }
    std::size_t taken = 1;
    for (; taken < info.length; ++taken) {
        if (pos + taken >= bytes.size()) break;
        const auto byte = static_cast<unsigned char>(bytes[pos + taken]);
        const bool fits = taken == 1 ? byte >= info.second_low && byte <= info.second_high : (byte & 0xC0) == 0x80;
        if (!fits) break;
    }
    if (taken == info.length) return taken;
    bad = taken;
    return 0;
}

#ifndef _WIN32
// Classification independent of the agent's own locale setting.
locale_t utf8_locale() {
    static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return locale;
}
#endif

}  // namespace

std::string decode_output(std::string_view bytes) {
    std::size_t pos = 0;
    // Most output is ASCII or valid UTF-8: find the first fault before copying anything.
    for (std::size_t bad = 0; pos < bytes.size();) {
        if (static_cast<unsigned char>(bytes[pos]) < 0x80) {
            ++pos;
            continue;
        }
        const std::size_t length = valid_sequence(bytes, pos, bad);
        if (length == 0) break;
        pos += length;
    }
    if (pos == bytes.size()) return std::string(bytes);

    std::string text(bytes.substr(0, pos));
    while (pos < bytes.size()) {
        std::size_t bad = 0;
        const std::size_t length = valid_sequence(bytes, pos, bad);
        if (length > 0) {
            text.append(bytes.substr(pos, length));
            pos += length;
        } else {
            text.append(REPLACEMENT);
            pos += bad;
        }
    }
    return text;
}

CodePoint code_point_at(std::string_view text, std::size_t pos) {
    const auto lead = static_cast<unsigned char>(text[pos]);
    if (lead < 0x80) return {lead, 1};
    const std::size_t size = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    char32_t value = lead & (0x7F >> size);
    for (std::size_t i = 1; i < size && pos + i < text.size(); ++i)
        value = (value << 6) | (static_cast<unsigned char>(text[pos + i]) & 0x3F);
    return {value, size};
}

bool is_space(char32_t c) {
    if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F);
    switch (c) {
        case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

bool is_word(char32_t c) {
    if (c < 0x80) return c == '_' || (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
#ifdef _WIN32
    return c <= 0xFFFF && iswalnum(static_cast<wint_t>(c));  // wint_t holds one UTF-16 unit there
#else
    const locale_t locale = utf8_locale();
    return locale != static_cast<locale_t>(0) && iswalnum_l(static_cast<wint_t>(c), locale);
#endif
}

std::string_view trim(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const CodePoint cp = code_point_at(text, begin);
        if (!is_space(cp.value)) break;
        begin += cp.size;
    }
    std::size_t end = text.size();
    while (end > begin) {
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        if (!is_space(code_point_at(text, start).value)) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

}  // namespace lumora::run_agent
