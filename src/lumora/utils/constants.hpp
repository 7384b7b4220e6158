#pragma once
#include <string_view>

namespace lumora::utils {

// The asset server's shared space: the default space of asset operations.
inline constexpr std::string_view GLOBAL_SPACE_ID = "910ba100-0000-4000-a000-000000000000";

}  // namespace lumora::utils
