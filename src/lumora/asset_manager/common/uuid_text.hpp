#pragma once
#include <optional>
#include <string>
#include <string_view>

#include <boost/uuid/uuid.hpp>

namespace lumora::asset_manager {

using Uuid = boost::uuids::uuid;

// The UUID written as 32 hexadecimal digits, either in the canonical 8-4-4-4-12 hyphenated grouping or
// without hyphens, in either letter case; none for anything else.
std::optional<Uuid> parse_uuid(std::string_view text);

// The canonical form: lowercase, hyphenated.
std::string to_text(const Uuid& uuid);

}  // namespace lumora::asset_manager
