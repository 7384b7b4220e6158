/*
 * Checks and repairs UTF-8 by walking a text one sequence at a time. Both public functions take
 * their steps from valid_sequence_length, so they agree on what is valid: the check stops at the
 * first position that is refused, while the repair writes a replacement there and goes on. No
 * state is kept between calls.
 */
#include "platform/msgpack/utf8.hpp"

#include <cstdint>

namespace platform::msgpack {
namespace {

constexpr std::string_view REPLACEMENT_CHARACTER = "\xEF\xBF\xBD";

// Length of the valid UTF-8 sequence that starts at `pos`, or 0 when none does.
std::size_t valid_sequence_length(std::string_view text, std::size_t pos) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[pos + i]); };
    const std::uint8_t lead = byte(0);
    if (lead < 0x80) {
        return 1;
    }
    std::size_t length = 0;
    // Only the second byte's range depends on the lead byte; later ones need just the continuation
    // pattern. E0 80 80 fails because 0x80 is below 0xA0.
    std::uint8_t second_min = 0x80;
    std::uint8_t second_max = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) {
            second_min = 0xA0;  // overlong below U+0800
        } else if (lead == 0xED) {
            second_max = 0x9F;  // UTF-16 surrogates
        }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) {
            second_min = 0x90;  // overlong below U+10000
        } else if (lead == 0xF4) {
            second_max = 0x8F;  // above U+10FFFF
        }
    } else {
        return 0;
    }
    // The length test must come first, as it keeps byte(1) inside the text.
    if (pos + length > text.size() || byte(1) < second_min || byte(1) > second_max) {
        return 0;
    }
    for (std::size_t i = 2; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) {
            return 0;
        }
    }
    return length;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t length = valid_sequence_length(text, pos);
        if (length == 0) {
            return false;
        }
        pos += length;
    }
    return true;
}

std::string to_valid_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t pos = 0; pos < bytes.size();) {
        const std::size_t length = valid_sequence_length(bytes, pos);
        if (length == 0) {
            out += REPLACEMENT_CHARACTER;
            // Skips one byte only, so a good character after a broken lead survives. A text ending
            // in E2 82 gives two replacements.
            ++pos;
        } else {
            out.append(bytes.substr(pos, length));
            pos += length;
        }
    }
    return out;
}

}  // namespace platform::msgpack
