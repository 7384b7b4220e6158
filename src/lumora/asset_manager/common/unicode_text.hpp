#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace lumora::asset_manager {

// The lines of `text`, split at LF, CR LF, CR, VT, FF, FS, GS, RS, NEL, LS and PS; no empty last line
// after a final line break.
std::vector<std::u32string> split_unicode_lines(std::u32string_view text);

}  // namespace lumora::asset_manager
