/*
 * Parses UUID text into bytes and leaves formatting to Boost. The length alone decides whether
 * hyphens are expected; every remaining position must then hold a hexadecimal digit.
 */
#include "lumora/asset_manager/common/uuid_text.hpp"

#include <boost/uuid/uuid_io.hpp>

namespace lumora::asset_manager {
namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool is_hyphen_position(std::size_t i) { return i == 8 || i == 13 || i == 18 || i == 23; }

}  // namespace

std::optional<Uuid> parse_uuid(std::string_view text) {
    const bool hyphenated = text.size() == 36;
    if (!hyphenated && text.size() != 32) return std::nullopt;
    Uuid uuid{};
    std::size_t digit = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (hyphenated && is_hyphen_position(i)) {
            if (text[i] != '-') return std::nullopt;
            continue;
        }
        const int value = hex_value(text[i]);
        if (value < 0) return std::nullopt;
        auto& byte = uuid.data[digit / 2];
        // An even-numbered digit sets the high half of its byte and the next one fills the low
        // half: "a7" gives 0xa0, then 0xa0 | 7 = 0xa7.
        byte = static_cast<std::uint8_t>(digit % 2 == 0 ? value << 4 : byte | value);
        ++digit;
    }
    return uuid;
}

std::string to_text(const Uuid& uuid) { return boost::uuids::to_string(uuid); }

}  // namespace lumora::asset_manager
