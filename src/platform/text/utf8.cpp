/*
 * Checks, repairs, decodes and writes UTF-8 and classifies code points. What counts as a
 * well-formed multi-byte sequence is decided in sequence_at; first_invalid and scan walk a text
 * with it, and the decoding, repairing and byte-trimming functions give scan one handler for good
 * sequences and one for bad runs. The offsets scan reports count from the start of the text it was
 * given, so a caller that scans only a tail has to add the tail's start.
 */
#include "platform/text/utf8.hpp"

#include <algorithm>
#include <cwctype>

#ifndef _WIN32
#include <locale.h>
#endif

namespace platform::text {
namespace {

constexpr std::u32string_view REPLACEMENT = U"\uFFFD";
constexpr std::string_view REPLACEMENT_UTF8 = "\xEF\xBF\xBD";

// The sequence at a position: its code point and length when well-formed; otherwise length 0 and the
// number of bytes of its maximal ill-formed subpart.
struct Sequence {
    char32_t value = 0;
    std::size_t length = 0;
    std::size_t ill_formed = 0;
};

// The well-formed UTF-8 table: for each lead byte the length and the allowed range of the second byte.
Sequence sequence_at(std::string_view bytes, std::size_t pos) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[pos + i]); };
    // pos must lie below bytes.size(), since the lead byte is read without a check.
    const unsigned char lead = byte(0);
    if (lead < 0x80) return {lead, 1, 0};
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;
    // C0 and C1 are left out because they could only begin overlong forms of ASCII.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // overlong below U+0800
        if (lead == 0xED) high = 0x9F;  // UTF-16 surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;   // overlong below U+10000
        if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
    } else {
        // Stray continuation bytes, C0, C1 and F5 to FF can begin no sequence, so each is a
        // subpart of its own.
        return {0, 0, 1};
    }
    // Keeps the payload bits of the lead byte; for length 3 the mask is 0x0F. E2 82 AC runs
    // through 0x2 and 0x82 to 0x20AC, the euro sign.
    char32_t value = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        // The text ends inside a sequence: the bytes present form one subpart, so a final E2 82 is
        // reported once, with length 2.
        if (pos + i >= bytes.size()) return {0, 0, i};
        const unsigned char next = byte(i);
        const bool fits = i == 1 ? next >= low && next <= high : (next & 0xC0) == 0x80;
        // The byte that does not fit stays outside the subpart and is read again as a lead: E2 41
        // gives one bad byte and then the letter A. As i is at least 1 here, scan moves forward on
        // bad input too.
        if (!fits) return {0, 0, i};
        value = (value << 6) | (next & 0x3F);
    }
    return {value, length, 0};
}

// Calls on_valid(value, offset, length) for each code point and on_invalid(offset, length) for each
// maximal ill-formed subpart, in order.
template <typename OnValid, typename OnInvalid>
void scan(std::string_view bytes, OnValid on_valid, OnInvalid on_invalid) {
    for (std::size_t pos = 0; pos < bytes.size();) {
        const Sequence s = sequence_at(bytes, pos);
        if (s.length > 0) {
            on_valid(s.value, pos, s.length);
            pos += s.length;
        } else {
            on_invalid(pos, s.ill_formed);
            pos += s.ill_formed;
        }
    }
}

[[noreturn]] void fail(std::string_view what, std::size_t offset) {
    throw Utf8Error(std::string(what) + " is not valid UTF-8 (at byte " + std::to_string(offset) + ")");
}

// Returns the offset of the first ill-formed sequence, or the size of the text when there is none.
std::size_t first_invalid(std::string_view bytes) {
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        // ASCII is stepped over without the cost of a full decode.
        if (static_cast<unsigned char>(bytes[pos]) < 0x80) {
            ++pos;
            continue;
        }
        const Sequence s = sequence_at(bytes, pos);
        if (s.length == 0) break;
        pos += s.length;
    }
    return pos;
}

#ifndef _WIN32
// Classification independent of the program's own locale setting.
locale_t utf8_locale() {
    // Made once, on first use, and kept until the program ends. It is null when the system lacks
    // C.UTF-8, which is_word checks for.
    static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return locale;
}
#endif

}  // namespace

bool is_valid_utf8(std::string_view bytes) { return first_invalid(bytes) == bytes.size(); }

std::string to_valid_utf8(std::string_view bytes, Invalid rule, std::string_view what) {
    // Most text is valid: find the first fault before copying anything.
    const std::size_t valid_prefix = first_invalid(bytes);
    if (valid_prefix == bytes.size()) return std::string(bytes);
    if (rule == Invalid::fail) fail(what, valid_prefix);

    // The valid start is copied in one piece and the scan begins at the first fault, which is why
    // valid_prefix is added to each offset below.
    std::string out(bytes.substr(0, valid_prefix));
    // Only a guess that saves reallocations: U+FFFD takes three bytes, so many single bad bytes
    // can outgrow it.
    out.reserve(bytes.size() + 8);
    scan(
        bytes.substr(valid_prefix),
        [&](char32_t, std::size_t at, std::size_t length) { out.append(bytes.substr(valid_prefix + at, length)); },
        [&](std::size_t, std::size_t) {
            if (rule == Invalid::replace) out.append(REPLACEMENT_UTF8);
        });
    return out;
}

std::u32string decode_utf8(std::string_view bytes, Invalid rule, std::string_view what) {
    std::u32string out;
    // Enough for every rule, since no byte gives more than one code point.
    out.reserve(bytes.size());
    scan(
        bytes, [&](char32_t value, std::size_t, std::size_t) { out.push_back(value); },
        [&](std::size_t at, std::size_t length) {
            switch (rule) {
                case Invalid::replace: out.append(REPLACEMENT); break;
                case Invalid::drop: break;
                case Invalid::escape:
                    // Bytes of an ill-formed subpart are 0x80 or above, so 0xFF becomes U+DCFF and
                    // the results lie in U+DC80 to U+DCFF. Well-formed UTF-8 never decodes to
                    // these, so an escaped byte cannot be mistaken for a real character.
                    for (std::size_t i = 0; i < length; ++i)
                        out.push_back(0xDC00 + static_cast<unsigned char>(bytes[at + i]));
                    break;
                case Invalid::fail: fail(what, at);
            }
        });
    return out;
}

// The lead byte takes the top bits and each following byte six more: U+20AC gives E2 82 AC.
std::string encode_utf8(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char32_t c : text) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

CodePoint code_point_at(std::string_view text, std::size_t pos) {
    const Sequence s = sequence_at(text, pos);
    // An ill-formed byte comes back as its own value with size 1, so a loop that advances by size
    // cannot stand still. pos must lie below text.size().
    return s.length > 0 ? CodePoint{s.value, s.length} : CodePoint{static_cast<unsigned char>(text[pos]), 1};
}

bool is_space(char32_t c) {
    if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F);
    switch (c) {
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000: return true;
        // The range stops before U+200B, the zero width space, which is not white space in
        // Unicode.
        default: return c >= 0x2000 && c <= 0x200A;
    }
}

bool is_word(char32_t c) {
    // Setting bit 0x20 folds capitals onto small letters, so 'A' (0x41) is tested as 0x61. The
    // neighbours '@' and '[' become 0x60 and 0x7B, just outside the range.
    if (c < 0x80) return c == '_' || (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
#ifdef _WIN32
    return c <= 0xFFFF && std::iswalnum(static_cast<wint_t>(c));  // wint_t holds one UTF-16 unit there
#else
    const locale_t locale = utf8_locale();
    // Without the locale, no character beyond ASCII counts as part of a word.
    return locale != static_cast<locale_t>(0) && iswalnum_l(static_cast<wint_t>(c), locale);
#endif
}

std::string_view trim(std::string_view text) {
    // npos means that only white space has been seen so far.
    std::size_t begin = std::string_view::npos;
    std::size_t end = 0;
    scan(
        text,
        [&](char32_t value, std::size_t at, std::size_t length) {
            // White space moves neither mark, so inner blanks are kept once later text moves end
            // past them. In " a b " begin becomes 1 and end goes from 2 to 4, which leaves "a b".
            if (is_space(value)) return;
            if (begin == std::string_view::npos) begin = at;
            end = at + length;
        },
        [&](std::size_t at, std::size_t length) {
            if (begin == std::string_view::npos) begin = at;
            end = at + length;
        });
    // The result points into the caller's text and is valid only as long as that text.
    return begin == std::string_view::npos ? std::string_view() : text.substr(begin, end - begin);
}

std::u32string_view trim(std::u32string_view text) {
    const auto first = std::find_if_not(text.begin(), text.end(), is_space);
    // base() turns the reverse position into the one just after the last character kept. For
    // nothing but white space, first is the end and last the beginning, so the test below gives an
    // empty view.
    const auto last = std::find_if_not(text.rbegin(), text.rend(), is_space).base();
    return first < last
               ? text.substr(static_cast<std::size_t>(first - text.begin()), static_cast<std::size_t>(last - first))
               : std::u32string_view();
}

}  // namespace platform::text
