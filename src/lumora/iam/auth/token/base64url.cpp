/*
 * Converts between bytes and unpadded base64url text by moving bits through a small buffer, 8 at a
 * time on one side and 6 on the other.
 */
#include "lumora/iam/auth/token/base64url.hpp"

#include <array>
#include <cstdint>
#include <stdexcept>

namespace lumora::iam {
namespace {

// A character's position is its 6-bit value, so the order must not change.
constexpr std::string_view ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr int INVALID = -1;

// Inverts the alphabet at compile time, with INVALID for the other byte values.
constexpr std::array<int, 256> decoding_table() {
    std::array<int, 256> table{};
    table.fill(INVALID);
    for (std::size_t i = 0; i < ALPHABET.size(); ++i)
        table[static_cast<unsigned char>(ALPHABET[i])] = static_cast<int>(i);
    return table;
}

constexpr std::array<int, 256> DECODING = decoding_table();

}  // namespace

std::string base64url_encode(std::string_view bytes) {
    std::string text;
    // Rounds 8n/6 up: 1 byte needs 2 characters, 2 need 3 and 3 need 4.
    text.reserve((bytes.size() * 4 + 2) / 3);
    std::uint32_t buffer = 0;
    int bits = 0;
    for (unsigned char byte : bytes) {
        // Bits already written are shifted out at the top; only the lowest `bits` bits still
        // count.
        buffer = (buffer << 8) | byte;
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            text += ALPHABET[(buffer >> bits) & 0x3f];
        }
    }
    // Fills the last group with zero bits on the right: byte 0x4D leaves 01, which becomes 010000,
    // so the result is "TQ".
    if (bits > 0) text += ALPHABET[(buffer << (6 - bits)) & 0x3f];
    return text;
}

std::string base64url_decode(std::string_view text) {
    // A single leftover character carries 6 bits, too few for a byte.
    if (text.size() % 4 == 1)
        throw std::invalid_argument("base64url text of impossible length " + std::to_string(text.size()));
    std::string bytes;
    bytes.reserve(text.size() * 3 / 4);
    std::uint32_t buffer = 0;
    int bits = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The cast keeps bytes above 127 from becoming negative indexes.
        const int value = DECODING[static_cast<unsigned char>(text[i])];
        if (value == INVALID) {
            throw std::invalid_argument("base64url text has a character outside its alphabet at offset " +
                                        std::to_string(i));
        }
        buffer = (buffer << 6) | static_cast<std::uint32_t>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes += static_cast<char>((buffer >> bits) & 0xff);
        }
    }
    return bytes;
}

}  // namespace lumora::iam
