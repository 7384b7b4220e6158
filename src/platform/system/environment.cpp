/*
 * Compares two names byte by byte with the ASCII letters raised to upper case, a shorter name
 * coming before a longer one that it starts.
 */
#include "platform/system/environment.hpp"

#include <algorithm>

namespace platform::system {

bool less_ignoring_case(std::string_view a, std::string_view b) noexcept {
    const auto upper = [](char c) {
        // Unsigned, so that bytes from 0x80 up sort after ASCII even where char is signed.
        return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 'a' + 'A') : static_cast<unsigned char>(c);
    };
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [&](char x, char y) { return upper(x) < upper(y); });
}

}  // namespace platform::system
